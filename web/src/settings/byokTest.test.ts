import { afterEach, describe, expect, it, vi } from 'vitest';
import { testByokEndpoint } from './byokTest';

const config = { base_url: 'https://llm.example/v1/chat/completions', model: 'm-1', key: 'sk-test' };

function answer(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

/** A fetch that never answers but rejects like the platform's when its signal aborts. */
function silentFetch() {
  return vi.fn(
    (_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
      }),
  );
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('testByokEndpoint', () => {
  it.each([
    [{ ...config, key: '' }],
    [{ ...config, model: '' }],
    [{ ...config, base_url: '' }],
  ])('asks for every field first: %j', async (c) => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    expect(await testByokEndpoint(c)).toEqual({ ok: false, message: 'Fill in endpoint URL, model, and key first.' });
    expect(fetch).not.toHaveBeenCalled();
  });

  it('sends one ping with the bearer key and reports success', async () => {
    const fetch = answer(200, '{"choices":[]}');
    vi.stubGlobal('fetch', fetch);
    expect(await testByokEndpoint(config)).toEqual({ ok: true, message: 'Works — m-1 responded.' });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(config.base_url);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer sk-test' });
    expect(init.body).toBe('{"model":"m-1","messages":[{"role":"user","content":"ping"}],"max_tokens":1}');
  });

  it.each([
    [401, '{"error":{"message":"Incorrect API key provided"}}', 'Failed: Incorrect API key provided'],
    [401, 'Unauthorized', 'Failed: HTTP 401'],
    [401, '{"error":"bad key"}', 'Failed: HTTP 401'],
    [404, '', 'Failed: HTTP 404'],
    [500, '{"detail":"x"}', 'Failed: HTTP 500'],
  ])('status %i with %j reports %j', async (status, body, message) => {
    vi.stubGlobal('fetch', answer(status, body));
    expect(await testByokEndpoint(config)).toEqual({ ok: false, message });
  });

  it('reports an unreachable endpoint with the error text', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw new TypeError('Load failed');
      }),
    );
    expect(await testByokEndpoint(config)).toEqual({ ok: false, message: 'Could not reach endpoint: Load failed' });
  });

  it('aborts after 20 s and reports the time-out', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', silentFetch());
    let result: unknown;
    void testByokEndpoint(config).then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual({ ok: false, message: 'Timed out (20s) — check the endpoint URL.' });
  });
});
