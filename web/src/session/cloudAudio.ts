// The Cloud audio start: the web view's recogniser feeds the session.
import { useClientStore } from '../state/clientStore';
import { useSessionStore } from './sessionStore';
import { addTranscriptLine } from './feedNotices';
import { CloudRecognizer, TROUBLE_NOTICE, type RecognizerResult, type RecognizerStatus } from './cloudRecognizer';

export function onCloudResult({ text, isFinal }: RecognizerResult): void {
  const client = useClientStore.getState();
  if (!isFinal) {
    client.setInterim(text);
    return;
  }
  client.setInterim('');
  if (text.trim() === '') return;
  const session = useSessionStore.getState();
  session.set({ fullTranscript: `${session.fullTranscript} ${text}`, pendingText: `${session.pendingText} ${text}` });
  addTranscriptLine(text);
}

/** The status line after the recogniser stopped for good (the banner says why). */
export const NOT_LISTENING_STATUS = 'Not listening.';

export function onCloudStatus(status: RecognizerStatus, message?: string): void {
  const client = useClientStore.getState();
  if (status === 'listening') {
    client.setListening(true);
  } else if (status === 'error') {
    client.setError(message ?? null);
    // Every error but the trouble notice means the recogniser has stopped listening.
    if (message !== TROUBLE_NOTICE) {
      client.setListening(false);
      useSessionStore.getState().set({ statusText: NOT_LISTENING_STATUS });
    }
  } else if (client.error === TROUBLE_NOTICE) {
    client.setError(null);
  }
}

/**
 * Starts a recogniser for the session; answers whether it started.
 * onModelUnavailable runs when the session's recogniser stops because its
 * speech model cannot be had (after the banner shows the reason).
 */
export async function cloudAudioStart(lang = 'en-US', onModelUnavailable?: () => void): Promise<boolean> {
  const recognizer: CloudRecognizer = new CloudRecognizer(onCloudResult, (status, message) => {
    onCloudStatus(status, message);
    if (status === 'error' && recognizer.modelUnavailable && useSessionStore.getState().recognizer === recognizer) {
      onModelUnavailable?.();
    }
  });
  if (!(await recognizer.start(lang))) return false;
  useSessionStore.getState().set({ recognizer, sessionStartedAt: Date.now() });
  return true;
}
