// The session lifecycle: start (server session, then the Local pipeline or the
// Cloud recogniser), cancel, stop and the conversation save.
import { saveConversationRequest, startServerSession, stopServerSession } from '../api/endpoints';
import { errorText, invokeCommand, logToNative } from '../native';
import { useClientStore } from '../state/clientStore';
import { isLocalAudio, usePageStore } from '../state/pageStore';
import { detailMessage } from '../answers/requestParts';
import { useSessionStore } from './sessionStore';
import { addNotice } from './feedNotices';
import { cloudAudioStart } from './cloudAudio';
import { TROUBLE_NOTICE } from './cloudRecognizer';
import { savedAnswers, savedTranscript } from './savePayload';
import { stopEffect } from './stopRule';

export const START_CHECK_MS = 8000;
export const CANCELLED_NOTICE = 'Session cancelled — microphone not available.';
export const NOT_STARTED_ERROR =
  "Microphone didn't start — this can happen on first launch. Session cancelled. Please restart the app and try again.";
export const CLOUD_UNAVAILABLE_ERROR = 'Microphone not available — use Chrome or Edge. Session cancelled.';
export const FALLBACK_UNAVAILABLE_ERROR = 'Microphone not available. Session cancelled.';
export const DOWNLOAD_STATUS = 'Downloading speech model (~150MB, first time only)...';
export const DOWNLOAD_NOTICE = '⬇️ Downloading speech recognition model (first time only)...';
export const MODEL_CANCELLED_NOTICE = 'Session cancelled — the speech model is not available.';
export const modelUnavailableError = (reason: string) => `The speech model could not be downloaded: ${reason}`;
export const START_CALLED_OFF_LOG = 'Session start called off during the speech model download';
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

/** The speech model could not be downloaded; the message is the download's error. */
class ModelUnavailable extends Error {}

/** Stop called the start off while it waited on the speech model download. */
class StartCalledOff extends Error {}

// The native call-off that Stop sent; the called-off start ends once it has
// been answered, so a new start never overtakes it.
let callOff: Promise<void> | undefined;

/**
 * Makes sure the speech model is on disk, downloading it with the status and
 * the notice when it is missing. Inside the shell both audio modes run on it:
 * the native pipeline and the shell's speech-recognition service.
 */
async function ensureSpeechModel(): Promise<void> {
  if (await invokeCommand!<boolean>('is_model_ready')) return;
  useSessionStore.getState().set({ statusText: DOWNLOAD_STATUS, startAwaitsModel: true });
  addNotice(DOWNLOAD_NOTICE);
  try {
    await invokeCommand!('download_stt_model');
  } catch (error) {
    // A download that Stop called off ends the start as called off, whatever
    // the download's own end was.
    if (!useSessionStore.getState().startCalledOff) throw new ModelUnavailable(errorText(error));
  } finally {
    useSessionStore.getState().set({ startAwaitsModel: false });
  }
  // Also when the download had finished before the call-off reached it:
  // nothing is started after a Stop.
  if (useSessionStore.getState().startCalledOff) throw new StartCalledOff();
}

/**
 * Stop during the model download: the pipeline stop calls off every model
 * download asked for before it, in either audio mode, and the start waiting
 * on it then ends as called off.
 */
function callOffStart(): void {
  useSessionStore.getState().set({ startCalledOff: true });
  callOff = invokeCommand!('stop_audio_pipeline').then(
    () => {},
    (error) => console.error('stop_audio_pipeline failed:', error),
  );
}

/** Ends the server session with the stop's notice: the server's message, else "Session ended". */
async function stopServerSessionWithNotice(): Promise<void> {
  try {
    const answer = await stopServerSession();
    addNotice(String(answer?.message ?? ''));
  } catch {
    addNotice('Session ended');
  }
}

/** The start that Stop called off ends as a stop: no audio source ran, and nothing is left to save. */
async function endCalledOffStart(): Promise<void> {
  await callOff;
  callOff = undefined;
  const client = useClientStore.getState();
  client.setListening(false);
  client.setSessionActive(false);
  useSessionStore.getState().set({ statusText: '', detectBusy: false });
  await stopServerSessionWithNotice();
  useSessionStore.getState().set({ startCalledOff: false });
  logToNative(START_CALLED_OFF_LOG);
}

/** Without the speech model neither mode can listen: the session is cancelled with the reason. */
async function cancelForMissingModel(reason: string): Promise<void> {
  useClientStore.getState().setError(modelUnavailableError(reason));
  await cancelSession(MODEL_CANCELLED_NOTICE);
}

/**
 * The shell's recogniser could not have its speech model: the banner already
 * shows its reason; the session is cancelled as for a model that cannot be downloaded.
 */
function cancelForRecognizerModel(): void {
  dropStartCheck();
  void cancelSession(MODEL_CANCELLED_NOTICE);
}

/** The Local audio start; answers false when the session had to be cancelled. */
async function localAudioStart(): Promise<boolean> {
  const transcribeMic = usePageStore.getState().transcribeMic;
  try {
    await ensureSpeechModel();
    await invokeCommand!('start_audio_pipeline', {
      vocab: pipelineVocab(useSessionStore.getState().sessionContext),
      includeMic: transcribeMic,
    });
    useSessionStore.getState().set({ sessionStartedAt: Date.now() });
    if (!transcribeMic) addNotice(OTHER_SIDE_NOTICE, 1);
    return true;
  } catch (error) {
    if (error instanceof StartCalledOff) {
      await endCalledOffStart();
      return false;
    }
    if (error instanceof ModelUnavailable) {
      await cancelForMissingModel(error.message);
      return false;
    }
    useClientStore.getState().setError(`Native audio failed: ${errorText(error)} — falling back to Cloud mode`);
    if (await cloudAudioStart('en-US', cancelForRecognizerModel)) return true;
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
  session.set({ sessionBusy: true, starting: true, startAwaitsModel: false, startCalledOff: false });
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
  } else {
    if (invokeCommand) {
      try {
        await ensureSpeechModel();
        useSessionStore.getState().set({ statusText: '' });
      } catch (error) {
        if (error instanceof StartCalledOff) {
          await endCalledOffStart();
          endStart();
          return;
        }
        if (error instanceof ModelUnavailable) {
          await cancelForMissingModel(error.message);
          endStart();
          return;
        }
        // The recogniser finds the model itself and reports what it cannot.
      }
    }
    if (!(await cloudAudioStart('en-US', cancelForRecognizerModel))) {
      client.setError(CLOUD_UNAVAILABLE_ERROR);
      await cancelSession();
      endStart();
      return;
    }
  }
  endStart();

  startCheck = setTimeout(() => {
    startCheck = undefined;
    const now = useClientStore.getState();
    // A recogniser that stopped with a fatal error has said why already, and
    // the session waits for the user to stop it.
    if (now.sessionActive && !now.isListening && !useSessionStore.getState().recognizer?.fatalError) {
      now.setError(NOT_STARTED_ERROR);
      void cancelSession();
    }
  }, START_CHECK_MS);
}

export async function stopAudioSource(onPipelineError: (error: unknown) => void): Promise<void> {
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
  // A stopped recogniser retries nothing any more.
  if (useClientStore.getState().error === TROUBLE_NOTICE) useClientStore.getState().setError(null);
}

export async function cancelSession(notice = CANCELLED_NOTICE): Promise<void> {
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
  addNotice(notice);
}

export async function stopSession(): Promise<void> {
  const session = useSessionStore.getState();
  const effect = stopEffect(session);
  if (effect === 'call-off-start') callOffStart();
  if (effect !== 'stop') return;
  session.set({ sessionBusy: true });
  dropStartCheck();
  await stopAudioSource((error) => console.error('stop_audio_pipeline failed:', error));
  const client = useClientStore.getState();
  client.setListening(false);
  client.setSessionActive(false);
  session.set({ statusText: '', detectBusy: false });
  await stopServerSessionWithNotice();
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
