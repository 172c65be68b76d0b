// The session lifecycle: start (server session, then the Local pipeline or the
// Cloud recogniser), cancel, stop and the conversation save.
import { saveConversationRequest, startServerSession, stopServerSession } from '../api/endpoints';
import { errorText, invokeCommand } from '../native';
import { useClientStore } from '../state/clientStore';
import { isLocalAudio, usePageStore } from '../state/pageStore';
import { detailMessage } from '../answers/requestParts';
import { useSessionStore } from './sessionStore';
import { addNotice } from './feedNotices';
import { cloudAudioStart } from './cloudAudio';
import { savedAnswers, savedTranscript } from './savePayload';

export const START_CHECK_MS = 8000;
export const CANCELLED_NOTICE = 'Session cancelled — microphone not available.';
export const NOT_STARTED_ERROR =
  "Microphone didn't start — this can happen on first launch. Session cancelled. Please restart the app and try again.";
export const CLOUD_UNAVAILABLE_ERROR = 'Microphone not available — use Chrome or Edge. Session cancelled.';
export const FALLBACK_UNAVAILABLE_ERROR = 'Microphone not available. Session cancelled.';
export const DOWNLOAD_STATUS = 'Downloading speech model (~150MB, first time only)...';
export const DOWNLOAD_NOTICE = '⬇️ Downloading speech recognition model (first time only)...';
export const OTHER_SIDE_NOTICE =
  'Only the other side of the call is transcribed. Your own voice isn\'t captured (turn on "Also transcribe my microphone" in Settings).';

/** The vocabulary hint for the pipeline: the session context, trimmed and cut to 300 characters. */
export function pipelineVocab(sessionContext: string): string | null {
  const vocab = sessionContext.trim().slice(0, 300);
  return vocab === '' ? null : vocab;
}

// The pending start check; a new start or a stop replaces or drops it, so an
// old check never cancels a later session.
let startCheck: ReturnType<typeof setTimeout> | undefined;

function dropStartCheck(): void {
  clearTimeout(startCheck);
  startCheck = undefined;
}

function endStart(): void {
  useSessionStore.getState().set({ starting: false, sessionBusy: false });
}

/** The Local audio start; answers false when the session had to be cancelled. */
async function localAudioStart(): Promise<boolean> {
  const session = useSessionStore.getState();
  const transcribeMic = usePageStore.getState().transcribeMic;
  try {
    if (!(await invokeCommand!<boolean>('is_model_ready'))) {
      session.set({ statusText: DOWNLOAD_STATUS });
      addNotice(DOWNLOAD_NOTICE);
      await invokeCommand!('download_stt_model');
    }
    await invokeCommand!('start_audio_pipeline', {
      vocab: pipelineVocab(useSessionStore.getState().sessionContext),
      includeMic: transcribeMic,
    });
    useSessionStore.getState().set({ sessionStartedAt: Date.now() });
    if (!transcribeMic) addNotice(OTHER_SIDE_NOTICE, 1);
    return true;
  } catch (error) {
    useClientStore.getState().setError(`Native audio failed: ${errorText(error)} — falling back to Cloud mode`);
    if (await cloudAudioStart('en-US')) return true;
    useClientStore.getState().setError(FALLBACK_UNAVAILABLE_ERROR);
    await cancelSession();
    return false;
  }
}

export async function startSession(force = false): Promise<void> {
  const session = useSessionStore.getState();
  if (!force && session.sessionContext.trim() === '') {
    session.set({ contextPromptShown: true });
    return;
  }
  session.set({ contextPromptShown: false });
  if (useSessionStore.getState().sessionBusy) return;
  session.set({ sessionBusy: true, starting: true });
  dropStartCheck();
  const client = useClientStore.getState();
  client.setError(null);

  let started: { session_id?: string; message?: string };
  try {
    started = await startServerSession();
  } catch (error) {
    client.setError(detailMessage(error));
    endStart();
    return;
  }
  session.set({ sessionId: started?.session_id ?? null });
  addNotice(String(started?.message ?? ''));

  client.setSessionActive(true);
  // Listening comes from this session's own audio source, not from a late
  // report of the previous one.
  client.setListening(false);
  client.clearTranscripts();
  session.set({ fullTranscript: '', pendingText: '', lastDetectAt: 0, elapsedSeconds: 0, sessionStartedAt: 0 });
  usePageStore.getState().setActiveTab('session');

  if (isLocalAudio(usePageStore.getState())) {
    if (!(await localAudioStart())) {
      endStart();
      return;
    }
  } else if (!(await cloudAudioStart('en-US'))) {
    client.setError(CLOUD_UNAVAILABLE_ERROR);
    await cancelSession();
    endStart();
    return;
  }
  endStart();

  startCheck = setTimeout(() => {
    startCheck = undefined;
    const now = useClientStore.getState();
    if (now.sessionActive && !now.isListening) {
      now.setError(NOT_STARTED_ERROR);
      void cancelSession();
    }
  }, START_CHECK_MS);
}

async function stopAudioSource(onPipelineError: (error: unknown) => void): Promise<void> {
  if (isLocalAudio(usePageStore.getState())) {
    try {
      await invokeCommand?.('stop_audio_pipeline');
    } catch (error) {
      onPipelineError(error);
    }
  }
  const session = useSessionStore.getState();
  session.recognizer?.stop();
  session.set({ recognizer: null });
}

export async function cancelSession(): Promise<void> {
  await stopAudioSource(() => {});
  const client = useClientStore.getState();
  client.setSessionActive(false);
  client.setListening(false);
  useSessionStore.getState().set({ statusText: '' });
  try {
    await stopServerSession();
  } catch {
    // The server ends forgotten sessions itself.
  }
  addNotice(CANCELLED_NOTICE);
}

export async function stopSession(): Promise<void> {
  const session = useSessionStore.getState();
  if (session.sessionBusy) return;
  session.set({ sessionBusy: true });
  dropStartCheck();
  await stopAudioSource((error) => console.error('stop_audio_pipeline failed:', error));
  const client = useClientStore.getState();
  client.setListening(false);
  client.setSessionActive(false);
  session.set({ statusText: '', detectBusy: false });
  try {
    const answer = await stopServerSession();
    addNotice(String(answer?.message ?? ''));
  } catch {
    addNotice('Session ended');
  }
  if (usePageStore.getState().feed.some((item) => item.type === 'answer')) session.set({ showSavePrompt: true });
  session.set({ sessionBusy: false });
}

export async function saveConversation(withMine: boolean): Promise<void> {
  const session = useSessionStore.getState();
  if (usePageStore.getState().tourActive || session.sessionBusy) return;
  session.set({ sessionBusy: true });
  const feed = usePageStore.getState().feed;
  try {
    await saveConversationRequest({
      transcript: savedTranscript(feed, withMine),
      answers: savedAnswers(feed),
      durationSeconds: session.elapsedSeconds,
      sessionId: session.sessionId,
    });
    session.set({ showSavePrompt: false });
    usePageStore.getState().setSavedCount((n) => n + 1);
    addNotice('Conversation saved.');
  } catch (error) {
    useClientStore.getState().setError(errorText(error));
  } finally {
    useSessionStore.getState().set({ sessionBusy: false });
  }
}
