// The unload request outside the shell (no bridge when the page loads).
import { createHmac } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tokens } from '../api/tokens';

const { KEY } = vi.hoisted(() => ({ KEY: '0123abcd-4567-89ef-0123-456789abcdef' }));
vi.mock('../config', async (original) => ({ ...(await original<typeof import('../config')>()), pageSigningKey: KEY }));
import { sendStopAllOnUnload } from './useSessionEffects';

afterEach(() => {
  tokens.accessToken = null;
});

describe('unload in direct mode', () => {
  it('sends a signed keep-alive stop-all with the bearer token and does not wait', async () => {
    const fetch = vi.fn(() => Promise.resolve(new Response('{}')));
    vi.stubGlobal('fetch', fetch);
    tokens.accessToken = 'tok-9';
    sendStopAllOnUnload();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url.endsWith('/session/stop-all')).toBe(true);
    expect(init.method).toBe('POST');
    expect(init.keepalive).toBe(true);
    const headers = init.headers as Record<string, string>;
    expect(headers['Content-Type']).toBe('application/json');
    expect(headers.Authorization).toBe('Bearer tok-9');
    expect(Object.keys(headers).sort()).toEqual(['Authorization', 'Content-Type', 'X-App-Signature', 'X-App-Timestamp']);
    const expected = createHmac('sha256', KEY).update(`${headers['X-App-Timestamp']}:POST:/session/stop-all`).digest('hex');
    expect(headers['X-App-Signature']).toBe(expected);
    vi.unstubAllGlobals();
  });

  it('sends nothing without an access token', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    sendStopAllOnUnload();
    await new Promise((r) => setTimeout(r, 10));
    expect(fetch).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
