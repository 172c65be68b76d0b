// The detail view of one saved conversation: its answers or its transcript.
import { useTheme } from '../state/theme';
import { MONO } from '../ui/globalStyle';
import { transcriptLines } from './exportMarkdown';
import { formatDateTime, formatDuration, shortModelName } from './format';
import { noticeHeadline } from './downloadNotice';
import { closeConversation, exportOpenConversation, useSavedStore } from './savedStore';
import { downloadLocation, speakerLine } from './savedRules';
import type { ConversationRecord, SavedAnswer } from './types';
import { cardBox, choiceColours, textButton } from '../ui/styles';
import { AnswerCutNote } from '../answers/AnswerCard';
import { readableAnswer, WRAP_LONG_WORDS } from '../answers/answerText';

export function ConversationDetail({ convo }: { convo: ConversationRecord }) {
  const { c, s } = useTheme();
  const detailTab = useSavedStore((st) => st.detailTab);
  const downloadNotice = useSavedStore((st) => st.downloadNotice);
  const downloadError = useSavedStore((st) => st.downloadError);
  const downloadsPath = useSavedStore((st) => st.downloadsPath);
  const lines = transcriptLines(convo.transcript);
  const answers = convo.answers ?? [];
  const toggle = (selected: boolean) => ({
    flex: 1,
    padding: '5px',
    fontSize: '11px',
    borderRadius: '6px',
    ...choiceColours({ c, s }, selected),
    fontWeight: selected ? 600 : 400,
  });
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingTop: '8px' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: '6px' }}>
        <button type="button" onClick={closeConversation} style={{ ...textButton(c.t2), padding: '2px 0' }}>
          ← Back
        </button>
        <button type="button" onClick={exportOpenConversation} style={{ ...textButton(c.acc), padding: '2px 0' }}>
          ↓ Download
        </button>
      </div>
      {downloadNotice !== '' && (
        <div
          role="status"
          style={{
            fontSize: '10px',
            color: downloadError === '' ? c.grn : c.red,
            background: downloadError === '' ? c.grnG : c.redG,
            borderRadius: '6px',
            padding: '5px 8px',
            marginBottom: '6px',
          }}
        >
          <div>{noticeHeadline({ downloadNotice, downloadError })}</div>
          {downloadError !== '' ? (
            <div style={{ color: c.t2, marginTop: '2px' }}>{downloadError}</div>
          ) : (
            downloadsPath !== '' && (
              <div style={{ fontFamily: MONO, color: c.t3, wordBreak: 'break-all', marginTop: '2px' }}>
                {downloadLocation(downloadsPath, downloadNotice)}
              </div>
            )
          )}
        </div>
      )}
      <div style={{ fontSize: '13px', fontWeight: 600, color: c.t1 }}>{convo.title}</div>
      <div style={{ fontSize: '10px', color: c.t3, fontFamily: MONO, margin: '2px 0 8px' }}>
        {`${formatDateTime(convo.created_at)} · ${formatDuration(convo.duration_seconds)}`}
      </div>
      <div data-demo="demo-convo-detail" style={{ display: 'flex', gap: '6px', marginBottom: '8px' }}>
        <button type="button" onClick={() => useSavedStore.getState().set({ detailTab: 'answers' })} style={toggle(detailTab === 'answers')}>
          {`Answers (${answers.length})`}
        </button>
        <button
          type="button"
          onClick={() => useSavedStore.getState().set({ detailTab: 'transcript' })}
          style={toggle(detailTab === 'transcript')}
        >
          {lines.length > 0 ? `Transcript (${lines.length} lines)` : 'Transcript'}
        </button>
      </div>
      {detailTab === 'transcript' ? (
        lines.length === 0 ? (
          <Empty text="No transcript was saved with this conversation." />
        ) : (
          lines.map((line, i) => <TranscriptLine key={i} line={line} />)
        )
      ) : answers.length === 0 ? (
        <Empty text="No answers in this conversation." />
      ) : (
        answers.map((a, i) => <SavedAnswerCard key={i} answer={a} />)
      )}
    </div>
  );
}

function SavedAnswerCard({ answer: a }: { answer: SavedAnswer }) {
  const { c, s } = useTheme();
  const shown = readableAnswer(String(a.answer ?? ''));
  return (
    <div style={{ ...cardBox(s), padding: '8px 10px', marginBottom: '6px' }}>
      <div style={{ fontSize: '11px', fontWeight: 600, color: c.acc, marginBottom: '4px', ...WRAP_LONG_WORDS }}>{`Q: ${a.question ?? ''}`}</div>
      <div data-answer-text="" style={{ fontSize: '11px', color: c.t1, whiteSpace: 'pre-wrap', lineHeight: 1.5, ...WRAP_LONG_WORDS }}>
        {shown.text}
      </div>
      {shown.cutNote !== null && <AnswerCutNote text={shown.cutNote} />}
      {a.model ? <div style={{ fontSize: '9px', color: c.t3, fontFamily: MONO, marginTop: '4px' }}>{`via ${shortModelName(a.model)}`}</div> : null}
    </div>
  );
}

function Empty({ text }: { text: string }) {
  const { c } = useTheme();
  return <div style={{ fontSize: '11px', color: c.t3, textAlign: 'center', padding: '20px 8px' }}>{text}</div>;
}

function TranscriptLine({ line }: { line: string }) {
  const { c, s } = useTheme();
  const { speaker, text } = speakerLine(line);
  const mine = speaker === 'You';
  return (
    <div
      data-speaker={speaker ?? undefined}
      style={{
        fontSize: '11px',
        color: c.t1,
        lineHeight: 1.5,
        padding: '3px 8px',
        marginBottom: '3px',
        marginLeft: mine ? '16px' : 0,
        borderLeft: speaker ? `2px solid ${mine ? c.grn : s.border}` : 'none',
      }}
    >
      {speaker && (
        <span style={{ fontSize: '9px', fontWeight: 600, color: mine ? c.grn : c.t3, marginRight: '6px', fontFamily: MONO }}>{speaker}</span>
      )}
      {speaker ? text : line}
    </div>
  );
}
