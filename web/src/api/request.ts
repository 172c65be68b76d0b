// The one way the page reaches the AI server: through the shell's relay
// (which signs and adds the bearer token), or in direct mode straight to the
// server with the page's own signature and a 60 s limit. A 401 whose detail
// says the sign-in expired refreshes the tokens once and retries once. Only a
// refresh token the server refuses is dropped: a server that fails or cannot
// be reached leaves it for the next request to try again.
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

let refreshing = false;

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
      data = JSON.parse(answer.body);
    } catch (error) {
      logRequest(method, path, 'ERR', started);
      throw new ApiError(errorText(error));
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
      data = await response.json();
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
      return await retryAfterRenewal<T>(path, options, noRetry, status, detailOf(data));
    } catch (error) {
      // In direct mode every failure also gets its ERR line.
      if (!shell) logRequest(method, path, 'ERR', started);
      throw error;
    }
  }
  return data as T;
}

/** Step 4 of a failed answer: one renewal and retry for an expired sign-in, else the answer's error. */
async function retryAfterRenewal<T>(path: string, options: RequestOptions, noRetry: boolean, status: number, detail: unknown): Promise<T> {
  if (status === 401 && !noRetry && tokens.refreshToken) {
    const text = detail ?? '';
    if (typeof text === 'string' && text.toLowerCase().includes('expired')) {
      const renewal = await renewTokens();
      if (renewal === 'renewed') return apiRequest<T>(path, options, true);
      if (renewal === 'failed') throw new ApiError(RENEWAL_FAILED_MESSAGE, status, detail);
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

type Renewal = 'renewed' | 'refused' | 'failed' | 'busy';

/**
 * Exchanges the refresh token for new tokens; single-flight: a caller meeting
 * a renewal in flight gets 'busy'. Only a 401 answer drops the refresh token
 * ('refused'); a failed or unreachable server keeps it ('failed'). An answer
 * that arrives after the tokens were replaced (a new sign-in) changes nothing.
 */
async function renewTokens(): Promise<Renewal> {
  const sent = tokens.refreshToken;
  if (refreshing || !sent) return 'busy';
  refreshing = true;
  try {
    const answer = await apiRequest<RefreshAnswer>('/auth/refresh', { method: 'POST', body: JSON.stringify({ refresh_token: sent }) }, true);
    if (typeof answer?.access_token !== 'string' || typeof answer.refresh_token !== 'string') return 'failed';
    if (tokens.refreshToken === sent) setTokens(answer.access_token, answer.refresh_token);
    return 'renewed';
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 401)) return 'failed';
    if (tokens.refreshToken === sent) {
      void clearTokens();
      onSignInRefused();
    }
    return 'refused';
  } finally {
    refreshing = false;
  }
}

/** Exchanges the refresh token for new tokens; answers whether that worked. */
export async function refreshSession(): Promise<boolean> {
  return (await renewTokens()) === 'renewed';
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
