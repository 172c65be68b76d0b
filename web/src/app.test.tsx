// The whole page in direct mode (no desktop shell) against a scripted server:
// the screens follow each other in their order from a fresh profile to the
// main screen, and a reload while signed in shows the main screen at once.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./config', () => ({
  SERVER_URL: 'http://127.0.0.1:8765',
  pageSigningKey: 'page-key-0123456789-abcdefghijklmnop',
  ACCOUNT_URL: 'http://127.0.0.1:8765/account',
  PRODUCT_NAME: 'Ostrel',
  APP_VERSION: '1.0.0',
}));

type Route = (init: RequestInit) => { status: number; body: unknown };
let routes: Record<string, Route>;
let requests: string[];

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  sessionStorage.clear();
  requests = [];
  routes = {
    'GET /health': () => ({ status: 200, body: { status: 'ok' } }),
    'POST /auth/login': () => ({
      status: 200,
      body: { access_token: 'acc', refresh_token: 'ref', user: { id: 5, email: 'dana@example.com', display_name: 'Dana Reyes' } },
    }),
    'GET /auth/me': () => ({ status: 200, body: { user_id: 5, email: 'dana@example.com', display_name: 'Dana Reyes' } }),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const key = `${init.method ?? 'GET'} ${url.replace('http://127.0.0.1:8765', '')}`;
      requests.push(key);
      const route = routes[key];
      const { status, body } = route ? route(init) : { status: 200, body: {} };
      return new Response(JSON.stringify(body), { status });
    }),
  );
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getUserMedia: vi.fn(async () => ({ getTracks: () => [{ stop: vi.fn() }] })) },
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

async function renderApp() {
  const { App } = await import('./App');
  const { loadTokensFromSession } = await import('./api/tokens');
  loadTokensFromSession();
  render(<App />);
  await settle();
}

describe('the page in direct mode', () => {
  it('goes from a fresh profile through set-up, microphone and sign-in to the main screen', async () => {
    await renderApp();
    expect(requests[0]).toBe('GET /health');
    expect(screen.queryByText('Connecting to server...')).toBeNull();

    fireEvent.click(screen.getByText('Click here to set your shortcut'));
    fireEvent.keyDown(screen.getByText('Press any key combination...'), { key: 'y', ctrlKey: true, shiftKey: true });
    await settle();
    expect(screen.getByText('✓ Ctrl+Shift + Y')).toBeTruthy();
    fireEvent.click(screen.getByText('Continue →'));
    await settle();

    fireEvent.click(screen.getByText('Allow Microphone'));
    await settle();
    expect(localStorage.getItem('ostrel_mic_granted')).toBe('true');

    expect(screen.getByText('Welcome back')).toBeTruthy();
    fireEvent.input(screen.getByPlaceholderText('you@example.com'), { target: { value: 'dana@example.com' } });
    fireEvent.input(screen.getByPlaceholderText('Enter your password'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByText('Sign In'));
    await settle();

    expect(await screen.findByText('Dana Reyes')).toBeTruthy();
    expect(screen.getByText('D')).toBeTruthy();
    expect(screen.getAllByRole('tab')).toHaveLength(3);
    expect(requests).toContain('POST /auth/login');
    expect(sessionStorage.getItem('_t')).toBe('acc');
    expect(JSON.parse(localStorage.getItem('ostrel_shortcuts')!).toggleWindow).toMatchObject({ mod: 'Ctrl+Shift', key: 'Y' });
  });

  it('a returning user signed in within this run sees the main screen at once', async () => {
    localStorage.setItem('ostrel_shortcuts', '{}');
    localStorage.setItem('ostrel_mic_granted', 'true');
    sessionStorage.setItem('_t', 'acc');
    sessionStorage.setItem('_rt', 'ref');
    await renderApp();
    expect(screen.getByText('Ostrel')).toBeTruthy();
    expect(screen.getByText('O')).toBeTruthy();
    expect(screen.getAllByRole('tab')).toHaveLength(3);
    expect(requests).not.toContain('POST /auth/refresh');
  });

  it('a returning user without a sign-in sees the sign-in form after the restore', async () => {
    localStorage.setItem('ostrel_shortcuts', '{}');
    localStorage.setItem('ostrel_mic_granted', 'true');
    await renderApp();
    expect(await screen.findByText('Welcome back')).toBeTruthy();
    expect(requests).toEqual(['GET /health']);
  });
});
