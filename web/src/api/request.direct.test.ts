// apiRequest in direct mode (no desktop shell): the page signs with its own
// key, sends the headers in their order and gives up after 60 s.
import { createHmac } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const KEY = '3f9d2c1a-7b4e-4c8d-9e2f-a1b2c3d4e5f6';

vi.mock('../config', () => ({
  SERVER_URL: 'http://127.0.0.1:8765',
  pageSigningKey: '3f9d2c1a-7b4e-4c8d-9e2f-a1b2c3d4e5f6',
  ACCOUNT_URL: 'https://example.invalid/account',
  PRODUCT_NAME: 'Ostrel',
  APP_VERSION: '1.0.0',
}));

import { apiRequest, signPageRequest } from './request';
import { setTokens, tokens, clearTokens } from './tokens';

const hmac = (message: string) => createHmac('sha256', Buffer.from(KEY, 'utf8')).update(message, 'utf8').digest('hex');

function response(status: number, body: string): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

let fetchMock: ReturnType<typeof vi.fn>;

/** Signing runs outside the fake clock; waits on the real event loop until the request is sent. */
async function fetchCalled(): Promise<void> {
  while (fetchMock.mock.calls.length === 0) await new Promise((resolve) => setImmediate(resolve));
}

beforeEach(() => {
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  sessionStorage.clear();
  clearTokens();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('signPageRequest', () => {
  it.each([
    [1767225600123, 'POST', '/auth/login'],
    [1700000000999, 'GET', '/conversations/list/before/abc-123'],
    [0, 'DELETE', '/conversations/ü'],
  ])('at %i signs "timestamp:%s:%s" with the page key', async (now, method, path) => {
    vi.useFakeTimers({ now, toFake: ['Date'] });
    const timestamp = String(Math.floor(now / 1000));
    const signed = await signPageRequest(method, path);
    expect(signed).toEqual({ timestamp, signature: hmac(`${timestamp}:${method}:${path}`) });
    expect(signed.signature).toMatch(/^[0-9a-f]{64}$/);
  });

  it('matches a fixed vector', async () => {
    vi.useFakeTimers({ now: 1767225600000, toFake: ['Date'] });
    // printf '1767225600:GET:/health' | openssl dgst -sha256 -hmac KEY
    expect((await signPageRequest('GET', '/health')).signature).toBe('ee26032b060bae4126b7a16601aab4934713505a458894835afca5bee964a2de');
  });
});

describe('apiRequest in direct mode', () => {
  it('sends the signed request with the headers in their order, the token last', async () => {
    vi.useFakeTimers({ now: 1767225600500, toFake: ['Date'] });
    setTokens('acc-1', 'ref-1');
    fetchMock.mockResolvedValue(response(200, '{"answer":"yes","model":"m"}'));
    const result = await apiRequest('/LLM/Ask', { method: 'post', body: '{"question":"q"}', headers: { 'X-Extra': '1', 'Content-Type': 'text/plain' } });
    expect(result).toEqual({ answer: 'yes', model: 'm' });
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:8765/LLM/Ask');
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"question":"q"}');
    const headers = init.headers as Record<string, string>;
    expect(Object.keys(headers)).toEqual(['Content-Type', 'X-App-Signature', 'X-App-Timestamp', 'X-Extra', 'Authorization']);
    expect(headers).toEqual({
      'Content-Type': 'text/plain',
      'X-App-Signature': hmac('1767225600:POST:/llm/ask'),
      'X-App-Timestamp': '1767225600',
      'X-Extra': '1',
      Authorization: 'Bearer acc-1',
    });
  });

  it('sends no Authorization header and no body when there are none', async () => {
    fetchMock.mockResolvedValue(response(200, '{}'));
    await apiRequest('/session/status');
    const init = fetchMock.mock.calls[0][1] as RequestInit;
    expect(init.method).toBe('GET');
    expect(init.body).toBeUndefined();
    expect(Object.keys(init.headers as Record<string, string>)).toEqual(['Content-Type', 'X-App-Signature', 'X-App-Timestamp']);
  });

  it('gives up after 60 s with "Request timed out (60s)" and no status', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')))),
    );
    const outcome = apiRequest('/llm/detect', { method: 'POST', body: '{}' }).catch((e: unknown) => e);
    await fetchCalled();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(fetchMock.mock.calls[0][1].signal.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = (await outcome) as { message: string; status?: number };
    expect(error.message).toBe('Request timed out (60s)');
    expect(error.status).toBeUndefined();
    expect(console.log).toHaveBeenLastCalledWith(expect.stringMatching(/^🐢 \[api\] POST \/llm\/detect → ERR in 60000ms$/));
  });

  it('does not time the reading of the body once the headers arrived', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let signal: AbortSignal | undefined;
    fetchMock.mockImplementation(async (_url: string, init: RequestInit) => {
      signal = init.signal!;
      return {
        status: 200,
        text: () => new Promise((resolve) => setTimeout(() => resolve('{"late":true}'), 90_000)),
      };
    });
    const outcome = apiRequest('/conversations/list');
    await fetchCalled();
    await vi.advanceTimersByTimeAsync(90_000);
    await expect(outcome).resolves.toEqual({ late: true });
    expect(signal!.aborted).toBe(false);
  });

  it('passes a connection failure on unchanged and says in words that an answer could not be read', async () => {
    const offline = new TypeError('Failed to fetch');
    fetchMock.mockRejectedValueOnce(offline);
    await expect(apiRequest('/x')).rejects.toBe(offline);

    fetchMock.mockResolvedValueOnce(new Response('<html>Bad Gateway</html>', { status: 502, headers: { 'Content-Type': 'text/html' } }));
    const error = (await apiRequest('/x').catch((e: unknown) => e)) as Error & { status?: number };
    expect(error.message).toBe('The server answered with status 502, but its answer could not be read.');
    expect(error.status).toBeUndefined();
  });

  it('an expired 401 refreshes once and retries with the new token', async () => {
    setTokens('acc-old', 'ref-old');
    fetchMock
      .mockResolvedValueOnce(response(401, '{"detail":"Access token has EXPIRED"}'))
      .mockResolvedValueOnce(response(200, '{"access_token":"acc-new","refresh_token":"ref-new"}'))
      .mockResolvedValueOnce(response(200, '{"user_id":3}'));
    await expect(apiRequest('/auth/me')).resolves.toEqual({ user_id: 3 });
    const calls = fetchMock.mock.calls as [string, RequestInit][];
    expect(calls.map(([url]) => url.replace('http://127.0.0.1:8765', ''))).toEqual(['/auth/me', '/auth/refresh', '/auth/me']);
    expect(calls[1][1].body).toBe('{"refresh_token":"ref-old"}');
    expect((calls[2][1].headers as Record<string, string>).Authorization).toBe('Bearer acc-new');
    expect(tokens).toEqual({ accessToken: 'acc-new', refreshToken: 'ref-new' });
  });

  it('a failed status rejects with message, status and data', async () => {
    fetchMock.mockResolvedValueOnce(response(500, '{}'));
    await expect(apiRequest('/x')).rejects.toMatchObject({ message: 'Request failed', status: 500, data: undefined });
    fetchMock.mockResolvedValueOnce(response(429, '{"detail":{"message":"Slow down","retry":3}}'));
    await expect(apiRequest('/x')).rejects.toMatchObject({ message: 'Slow down', status: 429, data: { message: 'Slow down', retry: 3 } });
  });
});

describe('console lines in direct mode', () => {
  const lines = () => vi.mocked(console.log).mock.calls.map(([line]) => String(line).replace(/ in \d+ms$/, ''));

  it('every failure ends with its ERR line: a failed status, a failed retry, no connection, a body that is not JSON', async () => {
    fetchMock.mockResolvedValueOnce(response(500, '{"detail":"Database unavailable"}'));
    await apiRequest('/a').catch(() => {});
    expect(lines()).toEqual(['⏱ [api] GET /a → 500', '⏱ [api] GET /a → ERR']);

    vi.mocked(console.log).mockClear();
    setTokens('acc-old', 'ref-old');
    fetchMock
      .mockResolvedValueOnce(response(401, '{"detail":"Token expired"}'))
      .mockResolvedValueOnce(response(200, '{"access_token":"acc-new","refresh_token":"ref-new"}'))
      .mockResolvedValueOnce(response(401, '{"detail":"Token expired"}'));
    await apiRequest('/b', { method: 'POST' }).catch(() => {});
    expect(lines()).toEqual([
      '⏱ [api] POST /b → 401',
      '⏱ [api] POST /auth/refresh → 200',
      '⏱ [api] POST /b → 401',
      '⏱ [api] POST /b → ERR',
      '⏱ [api] POST /b → ERR',
    ]);

    vi.mocked(console.log).mockClear();
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await apiRequest('/c').catch(() => {});
    fetchMock.mockResolvedValueOnce(new Response('<html>Bad Gateway</html>', { status: 502 }));
    await apiRequest('/d').catch(() => {});
    expect(lines()).toEqual(['⏱ [api] GET /c → ERR', '⏱ [api] GET /d → ERR']);
  });

  it('a request that succeeds after a renewal has no ERR line', async () => {
    setTokens('acc-old', 'ref-old');
    fetchMock
      .mockResolvedValueOnce(response(401, '{"detail":"Token expired"}'))
      .mockResolvedValueOnce(response(200, '{"access_token":"acc-new","refresh_token":"ref-new"}'))
      .mockResolvedValueOnce(response(200, '{}'));
    await apiRequest('/e');
    expect(lines()).toEqual(['⏱ [api] GET /e → 401', '⏱ [api] POST /auth/refresh → 200', '⏱ [api] GET /e → 200']);
  });
});
