// The one way the page reaches the AI server: through the shell's relay
// (which signs and adds the bearer token), or in direct mode straight to the
// server with the page's own signature and a 60 s limit. A 401 whose detail
// says the sign-in expired renews the tokens once and retries once. One
// renewal runs at a time: a request that would carry the held sign-in while
// one runs waits for it, then goes out with the new token or fails with the
// renewal's own message. Only a refresh token the server refuses is dropped:
// a server that fails or cannot be reached leaves it for the next request to
// try again.
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { SERVER_URL, pageSigningKey } from '../config';
import { bridge } from '../shell/bridge';
import { errorText, loadRefreshToken } from '../native';
import { clearTokens, setTokens, tokens } from './tokens';

export interface RequestOptions {
  method?: string;
  /** The JSON text of the request body. */
  body?: string | null;
  /** Extra headers; direct mode only. */
  headers?: Record<string, string>;
  /** The access token to send instead of the one held (null: none). */
  token?: string | null;
}

/** A failed request: `status` and `data` (the answer's `detail`) only when the server answered. */
export class ApiError extends Error {
  status?: number;
  data?: unknown;
  constructor(message: string, status?: number, data?: unknown) {
    super(message);
    this.name = 'ApiError';
    if (status !== undefined) {
      this.status = status;
      this.data = data;
    }
  }
}

interface RelayAnswer {
  status: number;
  body: string;
  ok: boolean;
}

const TIMEOUT_MS = 60_000;

/** What a request whose sign-in could not be renewed rejects with, when the refresh token is still good. */
export const RENEWAL_FAILED_MESSAGE = 'Your sign-in could not be renewed right now. Try again in a moment.';

/** What a request rejects with when the server's answer is not JSON. */
export function unreadableAnswerMessage(status: number): string {
  return `The server answered with status ${status}, but its answer could not be read.`;
}

type Renewal = { kind: 'renewed' } | { kind: 'failed' } | { kind: 'refused'; error: ApiError };

// The renewal at work, which every request meeting it joins.
let renewal: Promise<Renewal> | null = null;

let onSignInRefused: () => void = () => {};

/** Runs when the server refuses the refresh token: the sign-in is over and the tokens are gone. */
export function whenSignInRefused(handler: () => void): void {
  onSignInRefused = handler;
}

function logRequest(method: string, path: string, status: number | 'ERR', started: number): void {
  const elapsed = Math.round(Date.now() - started);
  console.log(`${elapsed > 1000 ? '🐢' : '⏱'} [api] ${method} ${path} → ${status} in ${elapsed}ms`);
}

function detailOf(data: unknown): unknown {
  return typeof data === 'object' && data !== null ? (data as { detail?: unknown }).detail : undefined;
}

function failureMessage(detail: unknown): string {
  if (typeof detail === 'object' && detail !== null && 'message' in detail) return String((detail as { message: unknown }).message);
  if (detail !== undefined && detail !== null) return String(detail);
  return 'Request failed';
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}, noRetry = false): Promise<T> {
  // A request that would carry the held sign-in does not go out with a token
  // a renewal is replacing.
  if (renewal && options.token === undefined && tokens.accessToken !== null) {
    const outcome = await renewal;
    if (outcome.kind === 'failed') throw new ApiError(RENEWAL_FAILED_MESSAGE);
    if (outcome.kind === 'refused') throw new ApiError(outcome.error.message, outcome.error.status, outcome.error.data);
  }
  return send<T>(path, options, noRetry);
}

function parseAnswer(text: string, status: number): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(unreadableAnswerMessage(status));
  }
}

async function send<T>(path: string, options: RequestOptions, noRetry: boolean): Promise<T> {
  const method = (options.method ?? 'GET').toUpperCase();
  const body = options.body ?? '';
  const started = Date.now();
  const accessToken = options.token !== undefined ? options.token : tokens.accessToken;
  let status: number;
  let ok: boolean;
  let data: unknown;

  const shell = bridge();
  if (shell) {
    try {
      const answer = (await shell.invoke('api_request', {
        method,
        path,
        body: body === '' ? null : body,
        token: accessToken ?? null,
      })) as RelayAnswer;
      status = answer.status;
      ok = answer.ok;
      data = parseAnswer(answer.body, status);
    } catch (error) {
      logRequest(method, path, 'ERR', started);
      throw error instanceof ApiError ? error : new ApiError(errorText(error));
    }
  } else {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const { signature, timestamp } = await signPageRequest(method, path.toLowerCase());
      const headers: Record<string, string> = {
        'Content-Type': 'application/json',
        'X-App-Signature': signature,
        'X-App-Timestamp': timestamp,
        ...options.headers,
      };
      if (accessToken) headers.Authorization = `Bearer ${accessToken}`;
      const response = await fetch(SERVER_URL + path, {
        method,
        headers,
        body: body === '' ? undefined : body,
        signal: controller.signal,
      });
      clearTimeout(timer);
      status = response.status;
      ok = status >= 200 && status <= 299;
      data = parseAnswer(await response.text(), status);
    } catch (error) {
      clearTimeout(timer);
      logRequest(method, path, 'ERR', started);
      if (controller.signal.aborted) throw new ApiError('Request timed out (60s)');
      throw error;
    }
  }
  logRequest(method, path, status, started);

  if (!ok) {
    try {
      return await retryAfterRenewal<T>(path, options, noRetry, status, detailOf(data), accessToken);
    } catch (error) {
      // In direct mode every failure also gets its ERR line.
      if (!shell) logRequest(method, path, 'ERR', started);
      throw error;
    }
  }
  return data as T;
}

/** Step 4 of a failed answer: one renewal and retry for an expired sign-in, else the answer's error. */
async function retryAfterRenewal<T>(
  path: string,
  options: RequestOptions,
  noRetry: boolean,
  status: number,
  detail: unknown,
  sentToken: string | null,
): Promise<T> {
  if (status === 401 && !noRetry && tokens.refreshToken) {
    const text = detail ?? '';
    if (typeof text === 'string' && text.toLowerCase().includes('expired')) {
      // Renewed by another request since this one went out: the new token is already held.
      const renewedMeanwhile =
        !renewal && options.token === undefined && tokens.accessToken !== null && tokens.accessToken !== sentToken;
      if (renewedMeanwhile) return send<T>(path, options, true);
      const outcome = await renewTokens();
      if (outcome?.kind === 'renewed') return send<T>(path, options, true);
      if (outcome?.kind === 'failed') throw new ApiError(RENEWAL_FAILED_MESSAGE, status, detail);
    }
  }
  throw new ApiError(failureMessage(detail), status, detail);
}

/**
 * The direct-mode signature of "timestamp:METHOD:path" with the page's key
 * (HMAC-SHA256, lowercase hex), made at once: a page that is going away
 * cannot wait for a promise.
 */
export function signPageRequestNow(method: string, path: string): { signature: string; timestamp: string } {
  const timestamp = String(Math.floor(Date.now() / 1000));
  const mac = hmac(sha256, utf8ToBytes(pageSigningKey), utf8ToBytes(`${timestamp}:${method}:${path}`));
  return { signature: bytesToHex(mac), timestamp };
}

export async function signPageRequest(method: string, path: string): Promise<{ signature: string; timestamp: string }> {
  return signPageRequestNow(method, path);
}

interface RefreshAnswer {
  access_token?: unknown;
  refresh_token?: unknown;
}

/**
 * Exchanges the refresh token for new tokens, one renewal at a time: a caller
 * meeting a renewal at work joins it. Only a 401 answer drops the refresh
 * token ('refused'); a failed or unreachable server keeps it ('failed'). An
 * answer that arrives after the tokens were replaced (a new sign-in) changes
 * nothing. Answers null when there is no refresh token to renew with.
 */
function renewTokens(): Promise<Renewal> | null {
  if (renewal) return renewal;
  const sent = tokens.refreshToken;
  if (!sent) return null;
  const run = async (): Promise<Renewal> => {
    try {
      const answer = await send<RefreshAnswer>('/auth/refresh', { method: 'POST', body: JSON.stringify({ refresh_token: sent }) }, true);
      if (typeof answer?.access_token !== 'string' || typeof answer.refresh_token !== 'string') return { kind: 'failed' };
      if (tokens.refreshToken === sent) setTokens(answer.access_token, answer.refresh_token);
      return { kind: 'renewed' };
    } catch (error) {
      if (!(error instanceof ApiError && error.status === 401)) return { kind: 'failed' };
      if (tokens.refreshToken === sent) {
        void clearTokens();
        onSignInRefused();
      }
      return { kind: 'refused', error };
    } finally {
      renewal = null;
    }
  };
  renewal = run();
  return renewal;
}

/** Exchanges the refresh token for new tokens; answers whether that worked. */
export async function refreshSession(): Promise<boolean> {
  const pending = renewTokens();
  return pending !== null && (await pending).kind === 'renewed';
}

/**
 * Brings back the previous sign-in: from memory, else from the refresh token
 * in auth.json. A token the server refuses is dropped; one it could not check
 * stays for the next try.
 */
export async function restoreSession(): Promise<boolean> {
  if (tokens.accessToken && tokens.refreshToken) return true;
  const stored = await loadRefreshToken();
  if (!stored) return false;
  tokens.refreshToken = stored;
  return refreshSession();
}
