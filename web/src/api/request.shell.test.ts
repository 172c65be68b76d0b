// apiRequest inside the desktop shell: the relay command answers, the page
// never signs, and an expired sign-in refreshes once.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installScriptedBridge, type ScriptedBridge } from '../../test/scriptedBridge';

let bridge: ScriptedBridge;
let api: typeof import('./request');
let tokens: typeof import('./tokens');

interface Reply {
  status: number;
  body: string;
}
type Route = (args: Record<string, unknown>) => Reply | Promise<Reply>;

const json = (status: number, value: unknown): Reply => ({ status, body: JSON.stringify(value) });

/** Answers api_request by path; each path takes its replies in turn. */
function serve(routes: Record<string, Route[]>) {
  bridge.on('api_request', async (args: Record<string, unknown>) => {
    const queue = routes[String(args.path)];
    if (!queue || queue.length === 0) throw `Request failed: no route for ${String(args.path)}`;
    const reply = await queue.shift()!(args);
    return { status: reply.status, body: reply.body, ok: reply.status >= 200 && reply.status <= 299 };
  });
}

const relayCalls = () => bridge.callsOf('api_request');
const authJson = () => bridge.stores.get('auth.json');

beforeAll(async () => {
  bridge = installScriptedBridge();
  api = await import('./request');
  tokens = await import('./tokens');
});

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.handlers.clear();
  bridge.stores.set('auth.json', new Map());
  sessionStorage.clear();
  tokens.setTokens('old-access', 'old-refresh');
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(async () => {
  // Let the detached auth.json writes finish before the next test.
  await new Promise((resolve) => setTimeout(resolve, 0));
});

describe('apiRequest through the relay', () => {
  it('hands method, path, body and token to api_request and parses the answer', async () => {
    serve({ '/session/start': [() => json(200, { session_id: 's1' })] });
    await expect(api.apiRequest('/session/start', { method: 'post', body: '{"tz_offset_minutes":0}' })).resolves.toEqual({
      session_id: 's1',
    });
    expect(relayCalls()).toEqual([{ method: 'POST', path: '/session/start', body: '{"tz_offset_minutes":0}', token: 'old-access' }]);
  });

  it('sends a null body and a null token when there are none, and GET by default', async () => {
    tokens.clearTokens();
    serve({ '/health': [() => json(200, {})] });
    await api.apiRequest('/health');
    expect(relayCalls()).toEqual([{ method: 'GET', path: '/health', body: null, token: null }]);
  });

  it('never makes a page signature or calls fetch', async () => {
    const sign = vi.spyOn(crypto.subtle, 'sign');
    const importKey = vi.spyOn(crypto.subtle, 'importKey');
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    serve({ '/auth/me': [() => json(200, { user_id: 1 })] });
    await api.apiRequest('/auth/me');
    expect(sign).not.toHaveBeenCalled();
    expect(importKey).not.toHaveBeenCalled();
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(Object.keys(relayCalls()[0]).sort()).toEqual(['body', 'method', 'path', 'token']);
    vi.unstubAllGlobals();
  });

  it.each(['Token expired', 'Token EXPIRED', 'Session Expired, sign in again'])(
    'a 401 "%s" refreshes once, keeps the new tokens everywhere and retries once',
    async (detail) => {
      serve({
        '/auth/me': [() => json(401, { detail }), (args) => json(200, { user_id: 7, seen: args.token })],
        '/auth/refresh': [() => json(200, { access_token: 'new-access', refresh_token: 'new-refresh' })],
      });
      await expect(api.apiRequest('/auth/me')).resolves.toEqual({ user_id: 7, seen: 'new-access' });
      expect(relayCalls().map((c) => c.path)).toEqual(['/auth/me', '/auth/refresh', '/auth/me']);
      expect(relayCalls()[1]).toEqual({
        method: 'POST',
        path: '/auth/refresh',
        body: JSON.stringify({ refresh_token: 'old-refresh' }),
        token: 'old-access',
      });
      expect(tokens.tokens).toEqual({ accessToken: 'new-access', refreshToken: 'new-refresh' });
      expect(sessionStorage.getItem('_t')).toBe('new-access');
      expect(sessionStorage.getItem('_rt')).toBe('new-refresh');
      await vi.waitFor(() => expect(authJson()?.get('refresh_token')).toBe('new-refresh'), { timeout: 10_000 });
    },
  );

  it("the retry's own 401 expired is raised without a second refresh", async () => {
    serve({
      '/auth/me': [() => json(401, { detail: 'Token expired' }), () => json(401, { detail: 'Token expired' })],
      '/auth/refresh': [() => json(200, { access_token: 'a2', refresh_token: 'r2' })],
    });
    await expect(api.apiRequest('/auth/me')).rejects.toMatchObject({ message: 'Token expired', status: 401, data: 'Token expired' });
    expect(relayCalls().map((c) => c.path)).toEqual(['/auth/me', '/auth/refresh', '/auth/me']);
  });

  it.each([
    ['a detail without "expired"', { detail: 'Invalid email or password' }, 'Invalid email or password'],
    ['a detail record', { detail: { message: 'Token expired' } }, 'Token expired'],
    ['no detail', {}, 'Request failed'],
  ])('a 401 with %s does not refresh', async (_name, answer, message) => {
    serve({ '/auth/login': [() => json(401, answer)] });
    await expect(api.apiRequest('/auth/login', { method: 'POST', body: '{}' })).rejects.toMatchObject({ message, status: 401 });
    expect(relayCalls()).toHaveLength(1);
  });

  it('noRetry and a missing refresh token both leave an expired 401 alone', async () => {
    serve({ '/x': [() => json(401, { detail: 'expired' }), () => json(401, { detail: 'expired' })] });
    await expect(api.apiRequest('/x', {}, true)).rejects.toMatchObject({ status: 401 });
    tokens.tokens.refreshToken = null;
    await expect(api.apiRequest('/x')).rejects.toMatchObject({ status: 401 });
    expect(relayCalls().map((c) => c.path)).toEqual(['/x', '/x']);
  });

  it('two simultaneous expired answers give one refresh, and both retry with the new token', async () => {
    let finishRefresh!: (reply: Reply) => void;
    const answer: Record<string, (reply: Reply) => void> = {};
    const held = (path: string) => () => new Promise<Reply>((resolve) => (answer[path] = resolve));
    serve({
      '/a': [held('/a'), (args) => json(200, { a: args.token })],
      '/b': [held('/b'), (args) => json(200, { b: args.token })],
      '/auth/refresh': [() => new Promise<Reply>((resolve) => (finishRefresh = resolve))],
    });
    const first = api.apiRequest('/a');
    const second = api.apiRequest('/b');
    await vi.waitFor(() => expect(Object.keys(answer)).toHaveLength(2), { timeout: 10_000 });
    answer['/a'](json(401, { detail: 'Token expired' }));
    await vi.waitFor(() => expect(relayCalls().map((c) => c.path)).toContain('/auth/refresh'), { timeout: 10_000 });
    answer['/b'](json(401, { detail: 'token expired' }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    finishRefresh(json(200, { access_token: 'a2', refresh_token: 'r2' }));
    await expect(first).resolves.toEqual({ a: 'a2' });
    await expect(second).resolves.toEqual({ b: 'a2' });
    expect(relayCalls().filter((c) => c.path === '/auth/refresh')).toHaveLength(1);
  });

  describe('a request made while a renewal runs', () => {
    let finishRefresh: ((reply: Reply) => void) | undefined;
    let relayGivesUp: ((text: string) => void) | undefined;
    async function holdRenewal(): Promise<{ first: Promise<unknown> }> {
      finishRefresh = undefined;
      serve({
        '/a': [() => json(401, { detail: 'Token expired' }), (args) => json(200, { a: args.token })],
        '/b': [(args) => json(200, { b: args.token })],
        '/auth/refresh': [
          () =>
            new Promise<Reply>((resolve, reject) => {
              finishRefresh = resolve;
              relayGivesUp = reject;
            }),
        ],
      });
      const first = api.apiRequest('/a').catch((e: unknown) => e);
      await vi.waitFor(() => expect(finishRefresh).toBeDefined(), { timeout: 10_000 });
      return { first };
    }

    it('waits for it and goes out once, with the new token', async () => {
      await holdRenewal();
      const second = api.apiRequest('/b');
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(relayCalls().map((c) => c.path)).toEqual(['/a', '/auth/refresh']);
      finishRefresh!(json(200, { access_token: 'a2', refresh_token: 'r2' }));
      await expect(second).resolves.toEqual({ b: 'a2' });
      expect(relayCalls().filter((c) => c.path === '/b')).toEqual([{ method: 'GET', path: '/b', body: null, token: 'a2' }]);
    });

    it.each<[string, Reply | string]>([
      ['a server error', json(500, { detail: 'Database unavailable' })],
      ['an HTML error page', { status: 502, body: '<html>Bad Gateway</html>' }],
      ['a relay that gives up', 'Request failed: Operation timed out'],
    ])('fails with the renewal message when the renewal meets %s, and sends nothing', async (_name, failure) => {
      const { first } = await holdRenewal();
      const second = api.apiRequest('/b').catch((e: unknown) => e);
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (typeof failure === 'string') relayGivesUp!(failure);
      else finishRefresh!(failure);
      expect(await second).toMatchObject({ message: api.RENEWAL_FAILED_MESSAGE });
      expect(await first).toMatchObject({ message: api.RENEWAL_FAILED_MESSAGE });
      expect(relayCalls().filter((c) => c.path === '/b')).toEqual([]);
    });

    it('fails with the refusal when the server refuses the refresh token, and sends nothing', async () => {
      await holdRenewal();
      const second = api.apiRequest('/b').catch((e: unknown) => e);
      finishRefresh!(json(401, { detail: 'Refresh token revoked' }));
      expect(await second).toMatchObject({ message: 'Refresh token revoked', status: 401 });
      expect(relayCalls().filter((c) => c.path === '/b')).toEqual([]);
      expect(tokens.tokens).toEqual({ accessToken: null, refreshToken: null });
    });

    it('with its own token (the sign-out) does not wait', async () => {
      await holdRenewal();
      await expect(api.apiRequest('/b', { token: 'given' }, true)).resolves.toEqual({ b: 'given' });
      finishRefresh!(json(200, { access_token: 'a2', refresh_token: 'r2' }));
    });
  });

  it('an expired answer to a request sent before a renewal finished retries with the new token, without a second renewal', async () => {
    let answerSlow!: (reply: Reply) => void;
    serve({
      '/slow': [() => new Promise<Reply>((resolve) => (answerSlow = resolve)), (args) => json(200, { slow: args.token })],
      '/a': [() => json(401, { detail: 'Token expired' }), () => json(200, {})],
      '/auth/refresh': [() => json(200, { access_token: 'a2', refresh_token: 'r2' })],
    });
    const slow = api.apiRequest('/slow');
    await vi.waitFor(() => expect(answerSlow).toBeDefined());
    await api.apiRequest('/a');
    answerSlow(json(401, { detail: 'Token expired' }));
    await expect(slow).resolves.toEqual({ slow: 'a2' });
    expect(relayCalls().filter((c) => c.path === '/auth/refresh')).toHaveLength(1);
  });

  it('a refused refresh clears both tokens from memory, session storage and auth.json and ends the sign-in', async () => {
    const refused = vi.fn();
    api.whenSignInRefused(refused);
    bridge.stores.set('auth.json', new Map([['refresh_token', 'old-refresh']]));
    serve({
      '/auth/me': [() => json(401, { detail: 'Token expired' })],
      '/auth/refresh': [() => json(401, { detail: 'Refresh token revoked' })],
    });
    await expect(api.apiRequest('/auth/me')).rejects.toMatchObject({ message: 'Token expired', status: 401 });
    expect(tokens.tokens).toEqual({ accessToken: null, refreshToken: null });
    expect(sessionStorage.getItem('_t')).toBeNull();
    expect(sessionStorage.getItem('_rt')).toBeNull();
    await vi.waitFor(() => expect(authJson()?.has('refresh_token')).toBe(false), { timeout: 10_000 });
    expect(refused).toHaveBeenCalledTimes(1);
    api.whenSignInRefused(() => {});
  });

  it.each<[string, Route | 'relay']>([
    ['a 500 with a detail', () => json(500, { detail: 'Database unavailable' })],
    ['a 500 without a detail', () => json(500, {})],
    ['an HTML error page', () => ({ status: 502, body: '<html><body>Bad Gateway</body></html>' })],
    ['a 200 answer without tokens', () => json(200, { ok: true })],
    ['a relay failure', 'relay'],
  ])('a refresh that meets %s keeps the refresh token, says so, and the next request tries again', async (_name, failure) => {
    const refused = vi.fn();
    api.whenSignInRefused(refused);
    bridge.stores.set('auth.json', new Map([['refresh_token', 'old-refresh']]));
    const relayFailure: Route = () => {
      throw 'Request failed: Operation timed out';
    };
    serve({
      '/auth/me': [() => json(401, { detail: 'Token has expired' }), () => json(401, { detail: 'Token has expired' }), () => json(200, { user_id: 3 })],
      '/auth/refresh': [failure === 'relay' ? relayFailure : failure, () => json(200, { access_token: 'a2', refresh_token: 'r2' })],
    });
    await expect(api.apiRequest('/auth/me')).rejects.toMatchObject({ message: api.RENEWAL_FAILED_MESSAGE, status: 401 });
    expect(tokens.tokens).toEqual({ accessToken: 'old-access', refreshToken: 'old-refresh' });
    expect(sessionStorage.getItem('_rt')).toBe('old-refresh');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(authJson()?.get('refresh_token')).toBe('old-refresh');
    expect(refused).not.toHaveBeenCalled();

    await expect(api.apiRequest('/auth/me')).resolves.toEqual({ user_id: 3 });
    expect(relayCalls().map((c) => c.path)).toEqual(['/auth/me', '/auth/refresh', '/auth/me', '/auth/refresh', '/auth/me']);
    expect(tokens.tokens).toEqual({ accessToken: 'a2', refreshToken: 'r2' });
    api.whenSignInRefused(() => {});
  });

  it('a refresh answer that comes after a new sign-in changes nothing', async () => {
    const refused = vi.fn();
    api.whenSignInRefused(refused);
    const finish: ((reply: Reply) => void)[] = [];
    serve({
      '/a': [() => json(401, { detail: 'Token expired' })],
      '/b': [() => json(401, { detail: 'Token expired' })],
      '/auth/refresh': [
        () => new Promise<Reply>((resolve) => finish.push(resolve)),
        () => new Promise<Reply>((resolve) => finish.push(resolve)),
      ],
    });
    const first = api.apiRequest('/a').catch((e: unknown) => e);
    await vi.waitFor(() => expect(finish).toHaveLength(1));
    tokens.setTokens('signed-in-access', 'signed-in-refresh');
    finish[0](json(200, { access_token: 'late-access', refresh_token: 'late-refresh' }));
    await first;
    expect(tokens.tokens).toEqual({ accessToken: 'signed-in-access', refreshToken: 'signed-in-refresh' });

    const second = api.apiRequest('/b').catch((e: unknown) => e);
    await vi.waitFor(() => expect(finish).toHaveLength(2));
    tokens.setTokens('newest-access', 'newest-refresh');
    finish[1](json(401, { detail: 'Invalid refresh token' }));
    await second;
    expect(tokens.tokens).toEqual({ accessToken: 'newest-access', refreshToken: 'newest-refresh' });
    expect(refused).not.toHaveBeenCalled();
    api.whenSignInRefused(() => {});
  });

  it('a token given with the request is sent instead of the one held, null for none', async () => {
    serve({ '/x': [() => json(200, {}), () => json(200, {})] });
    await api.apiRequest('/x', { method: 'POST', token: 'given' });
    await api.apiRequest('/x', { token: null });
    expect(relayCalls().map((c) => c.token)).toEqual(['given', null]);
  });

  it.each([
    ['a detail record with a message', 422, { detail: { message: 'Too long', field: 'q' } }, 'Too long', { message: 'Too long', field: 'q' }],
    ['a detail record without a message', 400, { detail: { field: 'q' } }, '[object Object]', { field: 'q' }],
    ['a detail text', 403, { detail: 'Forbidden' }, 'Forbidden', 'Forbidden'],
    ['no detail', 500, { error: 'boom' }, 'Request failed', undefined],
  ])('a failed status with %s', async (_name, status, answer, message, data) => {
    serve({ '/x': [() => json(status, answer)] });
    const error = await api.apiRequest('/x').catch((e: unknown) => e);
    expect(error).toMatchObject({ message, status });
    expect((error as { data?: unknown }).data).toEqual(data);
  });

  it.each([
    [502, '<html><body><h1>502 Bad Gateway</h1></body></html>'],
    [200, 'OK'],
    [404, ''],
  ])('an answer with status %i that is not JSON says so in words, with no status of its own', async (status, body) => {
    serve({ '/x': [() => ({ status, body })] });
    const error = (await api.apiRequest('/x').catch((e: unknown) => e)) as { message: string; status?: number };
    expect(error).toBeInstanceOf(api.ApiError);
    expect(error.message).toBe(`The server answered with status ${status}, but its answer could not be read.`);
    expect(error.status).toBeUndefined();
  });

  it("a relay failure rejects with the relay's text and no status", async () => {
    bridge.on('api_request', () => Promise.reject('Request failed: Could not connect to server'));
    const error = (await api.apiRequest('/x').catch((e: unknown) => e)) as { message: string; status?: number };
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('Request failed: Could not connect to server');
    expect(error.status).toBeUndefined();
  });

  it('writes one console line per request: stopwatch or tortoise, status or ERR', async () => {
    const log = vi.mocked(console.log);
    const now = vi.spyOn(Date, 'now');
    now.mockReturnValueOnce(1000).mockReturnValueOnce(1042);
    serve({ '/x': [() => json(200, {})] });
    await api.apiRequest('/x', { method: 'delete' });
    expect(log).toHaveBeenLastCalledWith('⏱ [api] DELETE /x → 200 in 42ms');

    now.mockReturnValueOnce(5000).mockReturnValueOnce(6001);
    serve({ '/slow': [() => json(404, { detail: 'Not found' })] });
    await api.apiRequest('/slow').catch(() => {});
    expect(log).toHaveBeenLastCalledWith('🐢 [api] GET /slow → 404 in 1001ms');

    now.mockReturnValueOnce(0).mockReturnValueOnce(1000);
    bridge.on('api_request', () => Promise.reject('Read failed: reset'));
    await api.apiRequest('/gone').catch(() => {});
    expect(log).toHaveBeenLastCalledWith('⏱ [api] GET /gone → ERR in 1000ms');
  });
});

describe('refreshSession and restoreSession', () => {
  it('refreshSession answers false without a refresh token and sends nothing', async () => {
    tokens.clearTokens();
    await expect(api.refreshSession()).resolves.toBe(false);
    expect(relayCalls()).toHaveLength(0);
  });

  it('a refresh answer without tokens counts as a failed refresh and keeps the tokens', async () => {
    serve({ '/auth/refresh': [() => json(200, { ok: true })] });
    await expect(api.refreshSession()).resolves.toBe(false);
    expect(tokens.tokens).toEqual({ accessToken: 'old-access', refreshToken: 'old-refresh' });
  });

  it('restoreSession with both tokens in memory answers true at once', async () => {
    await expect(api.restoreSession()).resolves.toBe(true);
    expect(relayCalls()).toHaveLength(0);
  });

  it('restoreSession refreshes with the token from auth.json', async () => {
    tokens.clearTokens();
    await new Promise((resolve) => setTimeout(resolve, 0));
    bridge.stores.set('auth.json', new Map([['refresh_token', 'stored-refresh']]));
    serve({ '/auth/refresh': [() => json(200, { access_token: 'a3', refresh_token: 'r3' })] });
    await expect(api.restoreSession()).resolves.toBe(true);
    expect(relayCalls()[0].body).toBe(JSON.stringify({ refresh_token: 'stored-refresh' }));
    expect(tokens.tokens).toEqual({ accessToken: 'a3', refreshToken: 'r3' });
  });

  it.each([
    ['no stored token', undefined],
    ['a stored token that is not text', 42],
  ])('restoreSession answers false with %s', async (_name, stored) => {
    tokens.clearTokens();
    await new Promise((resolve) => setTimeout(resolve, 0));
    bridge.stores.set('auth.json', new Map(stored === undefined ? [] : [['refresh_token', stored]]));
    await expect(api.restoreSession()).resolves.toBe(false);
    expect(relayCalls()).toHaveLength(0);
  });

  it('a restore the server could not check keeps the stored token for the next start', async () => {
    tokens.clearTokens();
    await new Promise((resolve) => setTimeout(resolve, 0));
    bridge.stores.set('auth.json', new Map([['refresh_token', 'kept']]));
    serve({ '/auth/refresh': [() => json(503, { detail: 'Service Unavailable' })] });
    await expect(api.restoreSession()).resolves.toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(authJson()?.get('refresh_token')).toBe('kept');
    expect(tokens.tokens.refreshToken).toBe('kept');
  });

  it('a refused restore clears the tokens again', async () => {
    tokens.clearTokens();
    await new Promise((resolve) => setTimeout(resolve, 0));
    bridge.stores.set('auth.json', new Map([['refresh_token', 'stale']]));
    serve({ '/auth/refresh': [() => json(401, { detail: 'Invalid refresh token' })] });
    await expect(api.restoreSession()).resolves.toBe(false);
    expect(tokens.tokens).toEqual({ accessToken: null, refreshToken: null });
    await vi.waitFor(() => expect(authJson()?.has('refresh_token')).toBe(false), { timeout: 10_000 });
  });
});
