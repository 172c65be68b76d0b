// The Session tab: documents, answer settings, the session controls, the
// error banner, the save prompt, the ask box and the feed.
import { useClientStore } from '../state/clientStore';
import { compactMode, usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { DocumentsPanel } from '../documents/DocumentsPanel';
import { AnswerSettingsPanel } from '../answers/AnswerSettingsPanel';
import { AskBox } from '../answers/AskBox';
import { useSessionStore } from './sessionStore';
import { saveConversation } from './sessionOps';
import { savePromptCounts, savePromptText } from './savePayload';
import { SessionControls } from './SessionControls';
import { accentColours, cardBox, outlinedButton } from '../ui/styles';
import { Feed } from './Feed';
import { DismissableAlert } from '../ui/dismissableAlert';

function ErrorBanner() {
  const { c } = useTheme();
  const error = useClientStore((st) => st.error);
  if (!error) return null;
  return (
    <DismissableAlert
      message={error}
      onDismiss={() => useClientStore.getState().setError(null)}
      style={{ border: `1px solid ${c.red}` }}
    />
  );
}

function SavePrompt() {
  const theme = useTheme();
  const { c, s } = theme;
  const show = useSessionStore((st) => st.showSavePrompt);
  const feed = usePageStore((p) => p.feed);
  if (!show) return null;
  const counts = savePromptCounts(feed);
  const button = outlinedButton(theme, 'normal', true);
  const primary = { ...button, ...accentColours(theme) };
  return (
    <div data-demo="demo-save" style={{ ...cardBox(s), padding: '8px 10px' }}>
      <div style={{ fontSize: '11.5px', color: c.t1, marginBottom: '6px' }}>{savePromptText(counts)}</div>
      <div style={{ display: 'flex', gap: '6px', flexWrap: 'wrap' }}>
        {counts.mine > 0 ? (
          <>
            <button type="button" style={primary} onClick={() => void saveConversation(true)}>
              Save with my lines
            </button>
            <button type="button" style={button} onClick={() => void saveConversation(false)}>
              Without my lines
            </button>
          </>
        ) : (
          <button type="button" style={primary} onClick={() => void saveConversation(false)}>
            Save All
          </button>
        )}
        <button type="button" style={button} onClick={() => useSessionStore.getState().set({ showSavePrompt: false })}>
          Skip
        </button>
      </div>
    </div>
  );
}

export function SessionTab() {
  const sessionActive = useClientStore((st) => st.sessionActive);
  const showMore = usePageStore((p) => p.showMore);
  const tourActive = usePageStore((p) => p.tourActive);
  const compact = compactMode({ sessionActive, showMore, tourActive });
  return (
    <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: '6px' }}>
      {!compact && <DocumentsPanel />}
      <AnswerSettingsPanel compact={compact} />
      <SessionControls />
      <ErrorBanner />
      <SavePrompt />
      <AskBox />
      <Feed />
    </div>
  );
}
