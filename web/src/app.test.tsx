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
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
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

  it('at sign-in the Saved badge shows the saved count from the server', async () => {
    localStorage.setItem('ostrel_shortcuts', '{}');
    localStorage.setItem('ostrel_mic_granted', 'true');
    sessionStorage.setItem('_t', 'acc');
    sessionStorage.setItem('_rt', 'ref');
    routes['GET /conversations/list'] = () => ({
      status: 200,
      body: { conversations: [{ id: 'c1', title: 't', created_at: '2024-01-01T00:00:00Z', answer_count: 1, duration_seconds: 5 }], total: 4, has_more: true },
    });
    await renderApp();
    await vi.waitFor(() => expect(screen.getByRole('tab', { name: /Saved/ }).textContent).toContain('4'));
    expect(requests).toContain('GET /conversations/list');
  });

  it('a sign-in the server no longer accepts ends on the sign-in screen with the reason', async () => {
    localStorage.setItem('ostrel_shortcuts', '{}');
    localStorage.setItem('ostrel_mic_granted', 'true');
    sessionStorage.setItem('_t', 'acc');
    sessionStorage.setItem('_rt', 'ref');
    routes['GET /conversations/list'] = () => ({ status: 401, body: { detail: 'Token has expired' } });
    routes['POST /auth/refresh'] = () => ({ status: 401, body: { detail: 'Refresh token expired' } });
    await renderApp();
    expect(await screen.findByText('Welcome back')).toBeTruthy();
    expect(screen.getByText('Your sign-in has expired. Please sign in again.')).toBeTruthy();
    expect(requests).toContain('POST /auth/refresh');
    expect(sessionStorage.getItem('_t')).toBeNull();
    expect(sessionStorage.getItem('_rt')).toBeNull();
    expect(screen.queryAllByRole('tab')).toHaveLength(0);
  });

  it('a refresh the server fails keeps the sign-in and the refresh token; the next request renews it', async () => {
    localStorage.setItem('ostrel_shortcuts', '{}');
    localStorage.setItem('ostrel_mic_granted', 'true');
    sessionStorage.setItem('_t', 'acc');
    sessionStorage.setItem('_rt', 'ref');
    let refreshes = 0;
    routes['GET /conversations/list'] = (init) =>
      (init.headers as Record<string, string>).Authorization === 'Bearer acc2'
        ? { status: 200, body: { conversations: [], total: 0 } }
        : { status: 401, body: { detail: 'Token has expired' } };
    routes['POST /auth/refresh'] = () =>
      ++refreshes === 1 ? { status: 502, body: '<html><body>Bad Gateway</body></html>' } : { status: 200, body: { access_token: 'acc2', refresh_token: 'ref2' } };
    await renderApp();
    await vi.waitFor(() => expect(requests.filter((r) => r === 'GET /conversations/list')).toHaveLength(1));
    await settle();
    expect(refreshes).toBe(1);
    expect(screen.getAllByRole('tab')).toHaveLength(3);
    expect(sessionStorage.getItem('_rt')).toBe('ref');
    fireEvent.click(screen.getByRole('tab', { name: /Saved/ }));
    await vi.waitFor(() => expect(requests.filter((r) => r === 'GET /conversations/list')).toHaveLength(3));
    expect(refreshes).toBe(2);
    expect(sessionStorage.getItem('_rt')).toBe('ref2');
    expect(screen.getAllByRole('tab')).toHaveLength(3);
  });

  it('a returning user without a sign-in sees the sign-in form after the restore', async () => {
    localStorage.setItem('ostrel_shortcuts', '{}');
    localStorage.setItem('ostrel_mic_granted', 'true');
    await renderApp();
    expect(await screen.findByText('Welcome back')).toBeTruthy();
    expect(requests).toEqual(['GET /health']);
  });
});
