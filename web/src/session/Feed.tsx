// The session feed: the partial line, then the items, newest first.
import type { FeedItem, TranscriptItem } from '../feed';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { MONO } from '../ui/globalStyle';
import { useDocumentsStore } from '../documents/documentsStore';
import { useAnswersStore } from '../answers/answersStore';
import { askQuestion, editLine } from '../answers/ask';
import { AnswerCard, ThinkingRow } from '../answers/AnswerCard';
import { outlinedButton } from '../ui/styles';

/**
 * Stable render keys, newest first: an item keeps its key when others are put
 * in front of it; items that share an id are told apart by their order.
 */
export function feedKeys(feed: readonly FeedItem[]): string[] {
  const seen = new Map<string, number>();
  const keys = new Array<string>(feed.length);
  for (let i = feed.length - 1; i >= 0; i--) {
    const base = `${feed[i]!.type}:${feed[i]!.id}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    keys[i] = `${base}#${n}`;
  }
  return keys;
}

/** What an empty feed says. */
export function emptyFeedText(preparedCount: number): string {
  return preparedCount > 0 ? `${preparedCount} Q&As pre-loaded. Start a session.` : 'Upload documents and start a session.';
}

function TranscriptRow({ line, canSend }: { line: TranscriptItem; canSend: boolean }) {
  const theme = useTheme();
  const { c } = theme;
  const mine = line.speaker === 'you';
  const button = { ...outlinedButton(theme, 'tiny'), opacity: canSend ? 1 : 0.35 };
  return (
    <div
      data-transcript-line=""
      style={{
        display: 'flex',
        alignItems: 'baseline',
        gap: '6px',
        fontSize: '12px',
        padding: '3px 4px',
        marginLeft: mine ? '14px' : 0,
        borderLeft: mine ? `2px solid ${c.grn}` : 'none',
        opacity: line.asked ? 0.55 : 1,
      }}
    >
      <span style={{ fontFamily: MONO, fontSize: '9px', color: c.t3 }}>{line.time}</span>
      {mine && (
        <span title="Your microphone: stays on this computer unless you send it" style={{ fontSize: '9px', color: c.grn, fontWeight: 600 }}>
          You
        </span>
      )}
      <span style={{ flex: 1, color: mine ? c.grn : c.t1 }}>{line.text}</span>
      {line.asked && (
        <span title="Sent to AI" style={{ color: c.grn, fontSize: '10px' }}>
          ✓
        </span>
      )}
      <button type="button" title="Edit in the Ask box" disabled={!canSend} style={button} onClick={() => editLine(line)}>
        ✎
      </button>
      <button
        type="button"
        title="Send this line to the AI"
        disabled={!canSend}
        style={button}
        onClick={() => void askQuestion(line.text, line.id)}
      >
        →
      </button>
    </div>
  );
}

function FeedEntry({ item, canSend }: { item: FeedItem; canSend: boolean }) {
  const { c } = useTheme();
  switch (item.type) {
    case 'transcript':
      return item.text.trim() === '' ? null : <TranscriptRow line={item} canSend={canSend} />;
    case 'system':
      return <div style={{ textAlign: 'center', fontSize: '10px', color: c.t3, padding: '3px 0' }}>{item.text}</div>;
    case 'thinking':
      return <ThinkingRow item={item} />;
    case 'answer':
      return <AnswerCard card={item} />;
    default:
      return null;
  }
}

export function Feed() {
  const { c, s } = useTheme();
  const feed = usePageStore((p) => p.feed);
  const tourActive = usePageStore((p) => p.tourActive);
  const sessionActive = useClientStore((st) => st.sessionActive);
  const interimText = useClientStore((st) => st.interimText);
  const asking = useAnswersStore((a) => a.asking);
  const preparedCount = useDocumentsStore((d) => d.preparedQAs.length);
  const canSend = sessionActive && !asking;
  const showPartial = sessionActive && interimText !== '';
  const firstLine = tourActive ? feed.find((item) => item.type === 'transcript') : undefined;
  const firstAnswer = tourActive ? feed.find((item) => item.type === 'answer') : undefined;
  const keys = feedKeys(feed);

  return (
    <div
      data-demo="demo-feed"
      style={{
        flex: 1,
        minHeight: 0,
        overflowY: 'auto',
        display: 'flex',
        flexDirection: 'column',
        gap: '4px',
        background: s.panel,
        border: `1px solid ${s.border}`,
        borderRadius: '8px',
        padding: '6px',
      }}
    >
      {showPartial && (
        <div data-partial-line="" style={{ fontStyle: 'italic', fontSize: '12px', color: c.t2, borderLeft: `2px dashed ${c.t3}`, paddingLeft: '6px' }}>
          {interimText}…
        </div>
      )}
      {feed.length === 0 && !showPartial && (
        <div style={{ textAlign: 'center', fontSize: '11px', color: c.t3, padding: '20px 0' }}>{emptyFeedText(preparedCount)}</div>
      )}
      {feed.map((item, i) => {
        const entry = <FeedEntry item={item} canSend={canSend} />;
        const demo = item === firstLine ? 'demo-line' : item === firstAnswer ? 'demo-answer-card' : undefined;
        return (
          <div key={keys[i]} data-demo={demo}>
            {entry}
          </div>
        );
      })}
    </div>
  );
}
