// The connection check on the page's screens, in direct mode with a scripted fetch.
import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVER_URL } from '../config';
import { useClientStore } from '../state/clientStore';
import { StartupScreen } from './StartupScreens';
import { screenOrder } from './screenOrder';
import { initialStartupState, useStartupStore } from './startupStore';
import { useConnectionCheck } from './useStartupEffects';

function Harness() {
  useConnectionCheck();
  const startup = useStartupStore();
  const isLoggedIn = useClientStore((s) => s.isLoggedIn);
  const shown = screenOrder({ ...startup, isLoggedIn, tourActive: false });
  return shown === 'main' ? <div>main screen</div> : <StartupScreen screen={shown} />;
}

type Ping = 'ok' | 'down' | 'fail' | 'hang' | number;
let pings: Ping[];
let fetchMock: ReturnType<typeof vi.fn>;
let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  useStartupStore.setState({ ...initialStartupState(), needsShortcutSetup: false, micPermission: 'granted' });
  useClientStore.setState({ isLoggedIn: false });
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  pings = [];
  // Each ping takes the next scripted outcome: an answer after that many ms,
  // a 503, a refused connection, or no answer at all.
  fetchMock = vi.fn((_url: string, init: RequestInit) => {
    const next = pings.shift() ?? 'hang';
    if (next === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
    if (next === 'down') return Promise.resolve(new Response('', { status: 503 }));
    if (next === 'ok') return Promise.resolve(new Response('{}', { status: 200 }));
    return new Promise((resolve, reject) => {
      init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
      if (typeof next === 'number') setTimeout(() => resolve(new Response('{}', { status: 200 })), next);
    });
  });
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const connecting = () => screen.queryByText('Connecting to server...');

describe('the connecting screen', () => {
  it('never shows when the server answers within 2 s', async () => {
    pings = [1500];
    render(<Harness />);
    for (const step of [0, 1000, 499, 1, 1000, 10_000]) {
      await vi.advanceTimersByTimeAsync(step);
      expect(connecting()).toBeNull();
    }
    expect(useStartupStore.getState()).toMatchObject({ connected: true, waitSeconds: 1 });
    expect(screen.getByText('Restoring session...')).toBeTruthy();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0][0]).toBe(`${SERVER_URL}/health`);
    expect(fetchMock.mock.calls[0][1].headers).toBeUndefined();
  });

  it('shows after 2 s of silence, with the hint changing at 10 and 30 s', async () => {
    render(<Harness />);
    await vi.advanceTimersByTimeAsync(1999);
    expect(connecting()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(connecting()).not.toBeNull();
    expect(screen.getByText('Starting up...')).toBeTruthy();
    expect(screen.getByText('2s')).toBeTruthy();
    expect(screen.getByText('This usually takes a few seconds.')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(7000);
    expect(screen.getByText('9s')).toBeTruthy();
    expect(screen.getByText('This usually takes a few seconds.')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByText('10s')).toBeTruthy();
    expect(screen.getByText('The server is waking up — this can take up to 50 seconds on first use.')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(19_000);
    expect(screen.getByText('29s')).toBeTruthy();
    expect(screen.getByText('The server is waking up — this can take up to 50 seconds on first use.')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByText('Almost there — the server is still starting up. Thanks for your patience.')).toBeTruthy();
  });

  it('pings again 3 s after each failure; the counter stops at the first success', async () => {
    pings = ['fail', 'down', 'hang', 'ok'];
    render(<Harness />);
    // 0: refused; 3 s: 503; 6 s: no answer, aborted at 11 s; 14 s: up.
    await vi.advanceTimersByTimeAsync(13_999);
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(connecting()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMock).toHaveBeenCalledTimes(4);
    expect(connecting()).toBeNull();
    expect(useStartupStore.getState()).toMatchObject({ connected: true, waitSeconds: 14 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(useStartupStore.getState().waitSeconds).toBe(14);
    expect(fetchMock).toHaveBeenCalledTimes(4);

    const url = `${SERVER_URL}/health`;
    expect(log.mock.calls.map((call: unknown[]) => call[0])).toEqual([
      `SERVER_URL (JS) = ${SERVER_URL}`,
      'Running inside the desktop shell: false',
      'Health ping starting...',
      `Health ping → ${url}`,
      'Health FAILED: Failed to fetch',
      'Health ping starting...',
      `Health ping → ${url}`,
      `Health response: 503 from ${url}`,
      'Health ping starting...',
      `Health ping → ${url}`,
      'Health FAILED: The operation was aborted.',
      'Health ping starting...',
      `Health ping → ${url}`,
      `Health response: 200 from ${url}`,
    ]);
  });

  it('stops every timer when the page goes away', async () => {
    pings = ['fail'];
    const { unmount } = render(<Harness />);
    await vi.advanceTimersByTimeAsync(1500);
    unmount();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(useStartupStore.getState()).toMatchObject({ slowStart: false, waitSeconds: 1, connected: false });
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});
