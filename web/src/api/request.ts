// The one way the page reaches the AI server: through the shell's relay
// (which signs and adds the bearer token), or in direct mode straight to the
// server with the page's own signature and a 60 s limit. A 401 whose detail
// says the sign-in expired refreshes the tokens once and retries once.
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

let refreshing = false;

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
        token: tokens.accessToken ?? null,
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
      if (tokens.accessToken) headers.Authorization = `Bearer ${tokens.accessToken}`;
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
    const detail = detailOf(data);
    if (status === 401 && !noRetry && tokens.refreshToken) {
      const text = detail ?? '';
      if (typeof text === 'string' && text.toLowerCase().includes('expired') && (await refreshSession())) {
        return apiRequest<T>(path, options, true);
      }
    }
    throw new ApiError(failureMessage(detail), status, detail);
  }
  return data as T;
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

/** Exchanges the refresh token for new tokens; single-flight: a caller meeting a refresh in flight gets false. */
export async function refreshSession(): Promise<boolean> {
  if (refreshing || !tokens.refreshToken) return false;
  refreshing = true;
  try {
    const answer = await apiRequest<RefreshAnswer>(
      '/auth/refresh',
      { method: 'POST', body: JSON.stringify({ refresh_token: tokens.refreshToken }) },
      true,
    );
    if (typeof answer?.access_token !== 'string' || typeof answer.refresh_token !== 'string') {
      throw new Error('The refresh answer holds no tokens');
    }
    setTokens(answer.access_token, answer.refresh_token);
    return true;
  } catch {
    clearTokens();
    return false;
  } finally {
    refreshing = false;
  }
}

/** Brings back the previous sign-in: from memory, else from the refresh token in auth.json. */
export async function restoreSession(): Promise<boolean> {
  if (tokens.accessToken && tokens.refreshToken) return true;
  const stored = await loadRefreshToken();
  if (!stored) return false;
  tokens.refreshToken = stored;
  const restored = await refreshSession();
  if (!restored) clearTokens();
  return restored;
}
