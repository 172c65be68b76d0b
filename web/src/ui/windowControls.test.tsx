// The close button's sign-out when the server answers at once: the window
// closes as soon as both requests are answered, without the full wait.
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { installScriptedBridge, type ScriptedBridge } from '../../test/scriptedBridge';
import { relayAnswer } from '../../test/scriptedServer';

let bridge: ScriptedBridge;

beforeAll(() => {
  bridge = installScriptedBridge();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

it('closes as soon as the server has heard of the sign-out, with the tokens forgotten first', async () => {
  const controls = await import('./windowControls');
  const tokens = await import('../api/tokens');
  bridge.stores.set('auth.json', new Map());
  tokens.setTokens('acc', 'ref-10');
  // The store's interface is loaded now, on the real clock.
  await vi.waitFor(() => expect(bridge.stores.get('auth.json')!.get('refresh_token')).toBe('ref-10'));
  vi.useFakeTimers();
  bridge.on('api_request', () => relayAnswer({ status: 200, body: {} }));
  const t0 = Date.now();
  const before = bridge.calls.length;
  controls.closeWindow();
  // The shell hears of the close first, before any sign-out step.
  expect(bridge.calls[before]).toEqual({ cmd: 'plugin:event|emit', args: { event: 'window-closing', payload: null } });
  // The fake clock stands still: only the answers can let the close through.
  for (let i = 0; i < 1000 && bridge.callsOf('plugin:window|close').length === 0; i++) await Promise.resolve();
  expect(Date.now()).toBe(t0);
  expect(bridge.callsOf('plugin:window|close')).toEqual([{ label: 'overlay' }]);
  expect(vi.getTimerCount()).toBe(0);
  expect(bridge.callsOf('api_request').map((a) => a.path).sort()).toEqual(['/auth/logout', '/session/stop-all']);
  expect(bridge.stores.get('auth.json')!.has('refresh_token')).toBe(false);
});
