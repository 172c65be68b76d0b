// The connection check at page start: pings the server's health endpoint
// until it answers, counts the seconds waited and flags a slow start after 2 s.
import { SERVER_URL } from '../config';
import { errorText, isInShell, logToNative } from '../native';
import { bridge } from '../shell/bridge';
import { useStartupStore } from './startupStore';

export const SLOW_START_MS = 2000;
export const RETRY_MS = 3000;
export const DIRECT_PING_TIMEOUT_MS = 5000;

export function connectingHint(waitSeconds: number): string {
  if (waitSeconds < 10) return 'This usually takes a few seconds.';
  if (waitSeconds < 30) return 'The server is waking up — this can take up to 50 seconds on first use.';
  return 'Almost there — the server is still starting up. Thanks for your patience.';
}

/** Starts the check; the answer cancels every timer and sets no further state. */
export function startConnectionCheck(): () => void {
  const startup = useStartupStore;
  const shell = isInShell();
  logToNative(`SERVER_URL (JS) = ${SERVER_URL}`);
  logToNative(`Running inside the desktop shell: ${shell}`);

  let cancelled = false;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  const slowTimer = setTimeout(() => startup.getState().set({ slowStart: true }), SLOW_START_MS);
  const counter = setInterval(() => startup.setState((s) => ({ waitSeconds: s.waitSeconds + 1 })), 1000);

  const connectedNow = () => {
    clearInterval(counter);
    startup.getState().set({ connected: true });
  };

  const ping = async () => {
    logToNative('Health ping starting...');
    try {
      if (shell) {
        const answer = (await bridge()!.invoke('api_request', { method: 'GET', path: '/health', body: null, token: null })) as {
          status: number;
          ok: boolean;
        };
        if (cancelled) return;
        logToNative(`Health response: ${answer.status} (via native relay)`);
        if (answer.ok) return connectedNow();
      } else {
        const url = `${SERVER_URL}/health`;
        logToNative(`Health ping → ${url}`);
        const controller = new AbortController();
        const abort = setTimeout(() => controller.abort(), DIRECT_PING_TIMEOUT_MS);
        let response: Response;
        try {
          response = await fetch(url, { signal: controller.signal });
        } finally {
          clearTimeout(abort);
        }
        if (cancelled) return;
        logToNative(`Health response: ${response.status} from ${url}`);
        if (response.status >= 200 && response.status <= 299) return connectedNow();
      }
    } catch (error) {
      if (cancelled) return;
      logToNative(`Health FAILED: ${errorText(error)}`);
    }
    retryTimer = setTimeout(() => void ping(), RETRY_MS);
  };
  void ping();

  return () => {
    cancelled = true;
    clearTimeout(slowTimer);
    clearInterval(counter);
    clearTimeout(retryTimer);
  };
}
