// Effects of the live session: the native pipeline events (for the life of
// the page), the sign-in effects, the request sent when the page unloads, and
// the timers that run while a session is open.
import { useEffect } from 'preact/hooks';
import { getSessionStatus } from '../api/endpoints';
import { signPageRequestNow } from '../api/request';
import { tokens } from '../api/tokens';
import { SERVER_URL } from '../config';
import { invokeCommand, listenEvent, logToNative, type UnlistenFn } from '../native';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { useDocumentsStore } from '../documents/documentsStore';
import { useAnswersStore } from '../answers/answersStore';
import { DETECT_TICK_MS, detectionTick } from '../answers/detection';
import { useSessionStore } from './sessionStore';
import { PIPELINE_EVENTS } from './pipelineEvents';

/** Subscribes the five pipeline events once, inside the shell. */
export function usePipelineEvents(): void {
  useEffect(() => {
    const listen = listenEvent;
    if (!listen) return undefined;
    let gone = false;
    const unlisteners: UnlistenFn[] = [];
    for (const [name, handler] of Object.entries(PIPELINE_EVENTS)) {
      listen<Record<string, unknown>>(name, (event) => (handler as (p: unknown) => void)(event.payload ?? {})).then(
        (unlisten) => (gone ? unlisten() : unlisteners.push(unlisten)),
        (error) => logToNative(`Could not listen to ${name}: ${String(error)}`),
      );
    }
    return () => {
      gone = true;
      unlisteners.forEach((unlisten) => unlisten());
    };
  }, []);
}

/** A server session that outlived the page shows as active, not listening. */
export async function adoptServerSession(): Promise<void> {
  try {
    const status = await getSessionStatus();
    if (status?.has_active_session !== true) return;
    const elapsed = Math.round(Number(status.elapsed_seconds) || 0);
    useClientStore.getState().setSessionActive(true);
    useSessionStore.getState().set({ elapsedSeconds: elapsed, sessionStartedAt: Date.now() - elapsed * 1000 });
  } catch {
    // Nothing to adopt.
  }
}

/** Each sign-in starts with an empty feed and no documents, and adopts an open server session. */
export function useSessionSignInEffects(): void {
  const isLoggedIn = useClientStore((s) => s.isLoggedIn);
  useEffect(() => {
    if (!isLoggedIn) return;
    usePageStore.getState().updateFeed(() => []);
    useDocumentsStore.getState().clearDocuments();
    useSessionStore.getState().set({ showSavePrompt: false });
    void adoptServerSession();
  }, [isLoggedIn]);
}

const STOP_ALL = '/session/stop-all';

/**
 * Ends the user's server sessions when the page goes away, without waiting.
 * In direct mode the keep-alive request also carries the page's signature
 * (the server refuses unsigned requests), made at once.
 */
export function sendStopAllOnUnload(): void {
  const token = tokens.accessToken;
  if (!token) return;
  if (invokeCommand) {
    invokeCommand('api_request', { method: 'POST', path: STOP_ALL, body: null, token }).catch(() => {});
    return;
  }
  const { signature, timestamp } = signPageRequestNow('POST', STOP_ALL);
  fetch(`${SERVER_URL}${STOP_ALL}`, {
    method: 'POST',
    keepalive: true,
    headers: {
      'Content-Type': 'application/json',
      'X-App-Signature': signature,
      'X-App-Timestamp': timestamp,
      Authorization: `Bearer ${token}`,
    },
  }).catch(() => {});
}

export function useUnloadRequest(): void {
  useEffect(() => {
    window.addEventListener('beforeunload', sendStopAllOnUnload);
    return () => window.removeEventListener('beforeunload', sendStopAllOnUnload);
  }, []);
}

/** Whole seconds since the audio source started; 0 until it has. */
export function clockSeconds(sessionStartedAt: number, now = Date.now()): number {
  return sessionStartedAt > 0 ? Math.floor((now - sessionStartedAt) / 1000) : 0;
}

/**
 * While a session is open: the session clock every second and, while listening
 * with Auto-detect on, the detection tick every 500 ms.
 */
export function useSessionTimers(): void {
  const sessionActive = useClientStore((s) => s.sessionActive);
  const isListening = useClientStore((s) => s.isListening);
  const autoDetect = useAnswersStore((s) => s.autoDetect);

  useEffect(() => {
    if (!sessionActive) return undefined;
    const clock = setInterval(() => {
      const session = useSessionStore.getState();
      session.set({ elapsedSeconds: clockSeconds(session.sessionStartedAt) });
    }, 1000);
    return () => clearInterval(clock);
  }, [sessionActive]);

  useEffect(() => {
    if (!isListening || !autoDetect) return undefined;
    const tick = setInterval(() => void detectionTick(), DETECT_TICK_MS);
    return () => clearInterval(tick);
  }, [isListening, autoDetect]);
}
