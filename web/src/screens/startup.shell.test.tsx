// The start-up screens inside the desktop shell, against a scripted bridge.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installScriptedBridge, type ScriptedBridge } from '../../test/scriptedBridge';
import { relayAnswer } from '../../test/scriptedServer';

let bridge: ScriptedBridge;
let m: {
  setup: typeof import('./ShortcutSetupScreen');
  mic: typeof import('./MicrophoneScreen');
  micRules: typeof import('./microphone');
  signIn: typeof import('./SignInScreen');
  form: typeof import('./signInForm');
  startup: typeof import('./startupStore');
  shortcuts: typeof import('../state/shortcuts');
  client: typeof import('../state/clientStore');
  tokens: typeof import('../api/tokens');
  controls: typeof import('../ui/windowControls');
  check: typeof import('./connectionCheck');
  restore: typeof import('./sessionRestore');
  expiry: typeof import('./signInExpiry');
  request: typeof import('../api/request');
  byok: typeof import('../state/byok');
};

beforeAll(async () => {
  bridge = installScriptedBridge();
  m = {
    setup: await import('./ShortcutSetupScreen'),
    mic: await import('./MicrophoneScreen'),
    micRules: await import('./microphone'),
    signIn: await import('./SignInScreen'),
    form: await import('./signInForm'),
    startup: await import('./startupStore'),
    shortcuts: await import('../state/shortcuts'),
    client: await import('../state/clientStore'),
    tokens: await import('../api/tokens'),
    controls: await import('../ui/windowControls'),
    check: await import('./connectionCheck'),
    restore: await import('./sessionRestore'),
    expiry: await import('./signInExpiry'),
    request: await import('../api/request'),
    byok: await import('../state/byok'),
  };
});

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.handlers.clear();
  bridge.stores.set('auth.json', new Map());
  localStorage.clear();
  sessionStorage.clear();
  m.tokens.tokens.accessToken = null;
  m.tokens.tokens.refreshToken = null;
  m.startup.useStartupStore.setState(m.startup.initialStartupState());
  m.shortcuts.useShortcutStore.setState({ shortcuts: m.shortcuts.defaultShortcuts, capturingAction: null, shortcutError: '' });
  m.client.useClientStore.getState().clearAuth();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function relay(route: (args: Record<string, unknown>) => { status: number; body: unknown } | Promise<{ status: number; body: unknown }>) {
  bridge.on('api_request', async (args: Record<string, unknown>) => {
    return relayAnswer(await route(args));
  });
}
const relayPaths = () => bridge.callsOf('api_request').map((a) => a.path);

describe('the first-time shortcut setup', () => {
  const box = () => screen.getByRole('button', { name: /Click here to set your shortcut|Press any key combination|✓ / });
  const continueButton = () => screen.getByRole('button', { name: 'Continue →' }) as HTMLButtonElement;

  async function pressInBox(key: string, mods: { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean }) {
    fireEvent.keyDown(box(), { key, ...mods });
    await flush();
  }

  it('starts waiting for a shortcut, with Continue disabled', () => {
    render(<m.setup.ShortcutSetupScreen />);
    expect(screen.getByText('First-time setup')).toBeTruthy();
    expect(screen.getByText('Set your keyboard shortcut')).toBeTruthy();
    expect(screen.getByText('Toggle Window Shortcut')).toBeTruthy();
    expect(box().textContent).toBe('Click here to set your shortcut');
    expect(screen.getByText('You must set a shortcut before continuing. Click the box above and press a key combination.')).toBeTruthy();
    expect(screen.getByText('You can change this later in Settings.')).toBeTruthy();
    expect(continueButton().disabled).toBe(true);
    const intro = screen.getByText('global shortcut').parentElement!;
    expect(intro.textContent).toBe(
      "Ostrel uses a global shortcut to show and hide the window — it works even when Ostrel isn't focused. Click the box below and press a key combination (e.g. Ctrl+Shift+X).",
    );
  });

  it('true: keeps and stores the combination, ends the capture and enables Continue', async () => {
    bridge.on('try_register_shortcut', true);
    render(<m.setup.ShortcutSetupScreen />);
    fireEvent.click(box());
    expect(box().textContent).toBe('Press any key combination...');
    expect(screen.queryByText(/You must set a shortcut/)).toBeNull();
    await pressInBox('Control', { ctrlKey: true });
    expect(bridge.callsOf('try_register_shortcut')).toEqual([]);
    await pressInBox('k', { ctrlKey: true, altKey: true });
    expect(bridge.callsOf('try_register_shortcut')).toEqual([{ modifiers: 'Ctrl+Alt', key: 'K' }]);
    expect(box().textContent).toBe('✓ Ctrl+Alt + K');
    expect(screen.getByText('✓ Shortcut registered successfully! Press Ctrl+Alt + K anytime to show/hide Ostrel.')).toBeTruthy();
    expect(localStorage.getItem('ostrel_shortcut_registered')).toBe('1');
    expect(JSON.parse(localStorage.getItem('ostrel_shortcuts')!).toggleWindow).toMatchObject({ key: 'K', mod: 'Ctrl+Alt' });
    expect(m.shortcuts.useShortcutStore.getState().capturingAction).toBeNull();
    expect(continueButton().disabled).toBe(false);
    fireEvent.click(continueButton());
    expect(m.startup.useStartupStore.getState().needsShortcutSetup).toBe(false);
  });

  it.each([
    [false, 'Ctrl+Shift + J is blocked by your OS or another app. Try a different combination.'],
    ['Unknown key: J', 'Could not register shortcut. Try a different combination.'],
  ])('%j: shows the error and goes on capturing', async (answer, error) => {
    bridge.on('try_register_shortcut', () => (answer === false ? false : Promise.reject(answer)));
    render(<m.setup.ShortcutSetupScreen />);
    fireEvent.click(box());
    await pressInBox('j', { ctrlKey: true, shiftKey: true });
    expect(screen.getByText(error)).toBeTruthy();
    expect(box().textContent).toBe('Press any key combination...');
    expect(m.shortcuts.useShortcutStore.getState().capturingAction).toBe('_setup');
    expect(m.shortcuts.useShortcutStore.getState().shortcuts.toggleWindow).toMatchObject({ key: 'X', mod: 'Ctrl+Shift' });
    expect(localStorage.getItem('ostrel_shortcut_registered')).toBeNull();
    expect(localStorage.getItem('ostrel_shortcuts')).toBeNull();
    expect(continueButton().disabled).toBe(true);

    // The next combination is accepted and the error goes.
    bridge.on('try_register_shortcut', true);
    await pressInBox('F8', {});
    expect(screen.queryByText(error)).toBeNull();
    expect(box().textContent).toBe('✓ F8');
  });

  it('a new click empties the error; losing the focus ends the capture', async () => {
    bridge.on('try_register_shortcut', false);
    render(<m.setup.ShortcutSetupScreen />);
    fireEvent.click(box());
    await pressInBox('q', { altKey: true });
    expect(screen.getByText(/is blocked by your OS/)).toBeTruthy();
    // Focus events travel as focusin/focusout, as in the web view.
    fireEvent.focusOut(box());
    expect(box().textContent).toBe('Click here to set your shortcut');
    fireEvent.click(box());
    expect(screen.queryByText(/is blocked by your OS/)).toBeNull();
  });

  it('a shortcut registered before shows the ✓ state with Continue enabled at once', () => {
    localStorage.setItem('ostrel_shortcut_registered', '1');
    render(<m.setup.ShortcutSetupScreen />);
    expect(box().textContent).toBe('✓ Ctrl+Shift + X');
    expect(continueButton().disabled).toBe(false);
    fireEvent.click(continueButton());
    expect(JSON.parse(localStorage.getItem('ostrel_shortcuts')!)).toEqual(m.shortcuts.defaultShortcuts);
  });
});

describe('the microphone screen', () => {
  function stubMicrophone(getUserMedia: (() => Promise<unknown>) | undefined) {
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: getUserMedia ? { getUserMedia: vi.fn(getUserMedia) } : undefined,
    });
  }
  const stream = () => {
    const tracks = [{ stop: vi.fn() }, { stop: vi.fn() }];
    return { tracks, stream: { getTracks: () => tracks } };
  };

  it('granted: asks for audio, stops the tracks at once and remembers the grant', async () => {
    const { tracks, stream: s } = stream();
    let grant!: (value: unknown) => void;
    stubMicrophone(() => new Promise((resolve) => (grant = resolve)));
    render(<m.mic.MicrophoneScreen />);
    expect(screen.getByText('Microphone access')).toBeTruthy();
    expect(screen.getByText('Microphone access required')).toBeTruthy();
    expect(
      screen.getByText(
        'Ostrel listens to your calls and meetings to provide real-time AI answers. Please allow microphone access when prompted.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Allow Microphone' }));
    expect(screen.getByText('Requesting microphone access...')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Allow Microphone' })).toBeNull();
    expect(navigator.mediaDevices.getUserMedia).toHaveBeenCalledWith({ audio: true });
    grant(s);
    await flush();
    expect(tracks.every((t) => t.stop.mock.calls.length === 1)).toBe(true);
    expect(m.startup.useStartupStore.getState().micPermission).toBe('granted');
    expect(localStorage.getItem('ostrel_mic_granted')).toBe('true');
  });

  it('denied, then Try Again succeeds', async () => {
    stubMicrophone(() => Promise.reject(new DOMException('Permission denied', 'NotAllowedError')));
    render(<m.mic.MicrophoneScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Allow Microphone' }));
    await flush();
    expect(m.startup.useStartupStore.getState().micPermission).toBe('denied');
    expect(screen.getByText('Microphone access denied')).toBeTruthy();
    expect(
      screen.getByText(
        'Ostrel listens to your calls and meetings to provide real-time AI answers. It cannot work without microphone access.',
      ),
    ).toBeTruthy();
    const fix = screen.getByText('Windows Settings → Privacy & Security → Microphone');
    expect(fix.tagName).toBe('B');
    expect(fix.parentElement!.textContent).toBe(
      'To fix this: open your Windows Settings → Privacy & Security → Microphone and allow access for this app, then click Try Again.',
    );
    expect(localStorage.getItem('ostrel_mic_granted')).toBeNull();

    const { tracks, stream: s } = stream();
    stubMicrophone(() => Promise.resolve(s));
    fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    await flush();
    expect(tracks[0].stop).toHaveBeenCalled();
    expect(m.startup.useStartupStore.getState().micPermission).toBe('granted');
  });

  it('no recording device at all: the denied screen', async () => {
    stubMicrophone(undefined);
    render(<m.mic.MicrophoneScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Allow Microphone' }));
    await flush();
    expect(screen.getByText('Microphone access denied')).toBeTruthy();
  });

  it.each([
    ['prompt', 'unknown', null],
    ['denied', 'unknown', null],
    ['granted', 'granted', 'true'],
  ] as const)('a stored grant with the permission now %s', async (state, after, stored) => {
    localStorage.setItem('ostrel_mic_granted', 'true');
    m.startup.useStartupStore.setState({ micPermission: 'granted' });
    const status = Object.assign(new EventTarget(), { state: state as PermissionState });
    Object.defineProperty(navigator, 'permissions', {
      configurable: true,
      value: { query: vi.fn(() => Promise.resolve(status)) },
    });
    const stop = m.micRules.followMicPermission();
    await flush();
    expect(navigator.permissions.query).toHaveBeenCalledWith({ name: 'microphone' });
    expect(m.startup.useStartupStore.getState().micPermission).toBe(after);
    expect(localStorage.getItem('ostrel_mic_granted')).toBe(stored);
    if (state === 'granted') {
      // Withdrawn later while the page runs.
      status.state = 'denied';
      status.dispatchEvent(new Event('change'));
      expect(m.startup.useStartupStore.getState().micPermission).toBe('unknown');
      expect(localStorage.getItem('ostrel_mic_granted')).toBeNull();
    }
    stop();
  });
});

describe('the sign-in screen', () => {
  const failLogin = () => relay(() => ({ status: 401, body: { detail: 'Invalid email or password' } }));
  const button = () => screen.getAllByRole('button').find((b) => /^(Sign In|Signing in\.\.\.|Wait \d+s)$/.test(b.textContent!)) as HTMLButtonElement;
  const email = () => screen.getByPlaceholderText('you@example.com') as HTMLInputElement;
  const password = () => screen.getByPlaceholderText('Enter your password') as HTMLInputElement;

  function fill(e: string, p: string) {
    fireEvent.input(email(), { target: { value: e } });
    fireEvent.input(password(), { target: { value: p } });
  }
  async function clickSignIn() {
    fireEvent.click(button());
    await advance(0);
  }

  it('shows the form with its texts', () => {
    render(<m.signIn.SignInScreen />);
    for (const text of [
      'Your invisible edge',
      'Welcome back',
      'Sign in to your Ostrel account',
      'EMAIL',
      'PASSWORD',
      'Create account',
      'Forgot password?',
      'First time here?',
      '▶ Take a Tour',
      'Explore all features — no sign-in needed',
    ]) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(button().textContent).toBe('Sign In');
    expect(button().disabled).toBe(true);
    fill('a@b.c', 'pw');
    expect(button().disabled).toBe(false);
    expect(password().type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password().type).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide password' }).textContent).toBe('🙈');
  });

  it('three failures lock for 30 s; a fourth failure after the lock locks again at once', async () => {
    vi.useFakeTimers();
    failLogin();
    render(<m.signIn.SignInScreen />);
    fill('a@b.c', 'wrong');
    await clickSignIn();
    await clickSignIn();
    expect(screen.getByText('Invalid email or password')).toBeTruthy();
    expect(button().textContent).toBe('Sign In');
    await clickSignIn();
    expect(bridge.callsOf('api_request')).toHaveLength(3);
    expect(screen.getByText('Invalid email or password')).toBeTruthy();
    expect(screen.getByText('Too many attempts. Please wait 30s.')).toBeTruthy();
    expect(button().textContent).toBe('Wait 30s');
    expect(button().disabled).toBe(true);

    // Enter does nothing while locked.
    fireEvent.keyDown(password(), { key: 'Enter' });
    await advance(0);
    expect(bridge.callsOf('api_request')).toHaveLength(3);

    const seen = new Set<string>();
    for (let t = 0; t < 29_750; t += 250) {
      await advance(250);
      seen.add(button().textContent!);
    }
    expect(button().textContent).toBe('Wait 1s');
    expect(seen.size).toBe(30);
    expect(seen.has('Wait 1s') && seen.has('Wait 29s')).toBe(true);
    await advance(250);
    expect(button().textContent).toBe('Sign In');
    expect(button().disabled).toBe(false);
    expect(screen.queryByText(/Too many attempts/)).toBeNull();

    await clickSignIn();
    expect(bridge.callsOf('api_request')).toHaveLength(4);
    expect(button().textContent).toBe('Wait 30s');
  });

  it('a success after two failures resets the count; a later failure does not lock', async () => {
    let answer: 'fail' | 'ok' = 'fail';
    relay(() =>
      answer === 'ok'
        ? {
            status: 200,
            body: { access_token: 'acc', refresh_token: 'ref', user: { id: 42, email: 'dana@example.com', display_name: 'Dana' } },
          }
        : { status: 401, body: { detail: 'Invalid email or password' } },
    );
    const { form, submit } = m.form.createSignInForm();
    form.setState({ email: ' dana@example.com ', password: 'pw' });
    await submit();
    await submit();
    answer = 'ok';
    await submit();
    expect(form.getState()).toMatchObject({ failedAttempts: 0, error: '', busy: false, lockSeconds: 0 });
    expect(m.client.useClientStore.getState()).toMatchObject({
      isLoggedIn: true,
      userId: '42',
      email: 'dana@example.com',
      displayName: 'Dana',
    });
    expect(bridge.callsOf('api_request')[2]).toMatchObject({
      method: 'POST',
      path: '/auth/login',
      body: JSON.stringify({ email: ' dana@example.com ', password: 'pw' }),
    });
    expect(sessionStorage.getItem('_t')).toBe('acc');
    await vi.waitFor(() => expect(bridge.stores.get('auth.json')!.get('refresh_token')).toBe('ref'), { timeout: 10_000 });
    answer = 'fail';
    await submit();
    expect(form.getState()).toMatchObject({ failedAttempts: 1, lockSeconds: 0 });
  });

  it.each<[string, () => unknown, string]>([
    ['a 500 without a detail', () => relayAnswer({ status: 500, body: {} }), 'The server could not be reached. Try again in a moment.'],
    ['a 500 with its own detail', () => relayAnswer({ status: 500, body: { detail: 'Sign-in is paused for maintenance' } }), 'Sign-in is paused for maintenance'],
    ['a 503 with a detail record', () => relayAnswer({ status: 503, body: { detail: { message: 'Back in five minutes' } } }), 'Back in five minutes'],
    ['an HTML error page', () => ({ status: 502, body: '<html><body><h1>502 Bad Gateway</h1></body></html>', ok: false }), 'The server could not be reached. Try again in a moment.'],
    ['a relay time-out', () => Promise.reject('Request failed: Operation timed out after 60000 milliseconds'), 'The server could not be reached. Try again in a moment.'],
    ['a rate limit', () => relayAnswer({ status: 429, body: {} }), 'The server could not be reached. Try again in a moment.'],
    ['an answer without tokens', () => relayAnswer({ status: 200, body: { user: { id: 1, email: 'a@b.c' } } }), 'The server could not be reached. Try again in a moment.'],
  ])('%s is not the user\'s fault: a plain sentence, no attempt counted, no lock, no tokens kept', async (_name, answer, message) => {
    bridge.on('api_request', answer);
    const { form, submit } = m.form.createSignInForm();
    form.setState({ email: 'dana@example.com', password: 'right-password' });
    for (let i = 0; i < 4; i++) await submit();
    expect(form.getState()).toMatchObject({ error: message, failedAttempts: 0, lockSeconds: 0, lockUntil: 0, busy: false });
    expect(bridge.callsOf('api_request')).toHaveLength(4);
    expect(m.client.useClientStore.getState().isLoggedIn).toBe(false);
    expect(m.tokens.tokens).toEqual({ accessToken: null, refreshToken: null });
    expect(sessionStorage.getItem('_t')).toBeNull();
  });

  it.each([
    ['401', 401, 'Invalid email or password'],
    ['422', 422, 'Field required: email'],
  ])('a refusal (%s) shows the server\'s text and counts', async (_name, status, detail) => {
    relay(() => ({ status, body: { detail } }));
    const { form, submit } = m.form.createSignInForm();
    await submit();
    expect(form.getState()).toMatchObject({ error: detail, failedAttempts: 1 });
  });

  it('sends the e-mail exactly as typed, blanks and all', async () => {
    relay(() => ({ status: 401, body: { detail: 'Invalid email or password' } }));
    render(<m.signIn.SignInScreen />);
    fireEvent.input(email(), { target: { value: '  Dana@Example.com ' } });
    fireEvent.input(password(), { target: { value: 'pw' } });
    fireEvent.click(button());
    await flush();
    expect(bridge.callsOf('api_request')[0].body).toBe(JSON.stringify({ email: '  Dana@Example.com ', password: 'pw' }));
  });

  it('the focused field has an accent border and a 2 px accent ring', async () => {
    const { useTheme } = await import('../state/theme');
    let accent = '';
    function Accent() {
      accent = useTheme().c.acc;
      return null;
    }
    render(
      <>
        <Accent />
        <m.signIn.SignInScreen />
      </>,
    );
    fireEvent.focusIn(email());
    await flush();
    expect(email().style.boxShadow.replace(/\s+/g, ' ')).toBe(`0 0 0 2px ${accent}`.replace(/\s+/g, ' '));
    expect(email().style.border).toContain(accent);
    fireEvent.focusOut(email());
    await flush();
    expect(email().style.boxShadow).toBe('none');
  });

  it('shows why the user has to sign in, until the next attempt', async () => {
    relay(() => ({ status: 401, body: { detail: 'Invalid email or password' } }));
    m.startup.useStartupStore.getState().set({ signInReason: 'Your sign-in has expired. Please sign in again.' });
    render(<m.signIn.SignInScreen />);
    expect(screen.getByText('Your sign-in has expired. Please sign in again.')).toBeTruthy();
    fill('a@b.c', 'pw');
    fireEvent.click(button());
    await flush();
    expect(screen.queryByText('Your sign-in has expired. Please sign in again.')).toBeNull();
    expect(screen.getByText('Invalid email or password')).toBeTruthy();
  });

  it('Enter in the password field submits even while busy or with an empty e-mail; Enter in the e-mail needs a password', async () => {
    const pending: ((v: { status: number; body: unknown }) => void)[] = [];
    relay(() => new Promise((resolve) => pending.push(resolve)));
    render(<m.signIn.SignInScreen />);
    fireEvent.keyDown(email(), { key: 'Enter' });
    await flush();
    expect(relayPaths()).toEqual([]);

    fireEvent.input(password(), { target: { value: 'pw' } });
    fireEvent.keyDown(password(), { key: 'Enter' });
    await flush();
    expect(relayPaths()).toEqual(['/auth/login']);
    expect(bridge.callsOf('api_request')[0].body).toBe(JSON.stringify({ email: '', password: 'pw' }));
    expect(button().textContent).toBe('Signing in...');
    expect(button().disabled).toBe(true);

    fireEvent.keyDown(password(), { key: 'Enter' });
    await flush();
    expect(relayPaths()).toEqual(['/auth/login', '/auth/login']);
    fireEvent.keyDown(email(), { key: 'Enter' });
    await flush();
    expect(relayPaths()).toHaveLength(3);

    fireEvent.keyDown(password(), { key: 'a' });
    await flush();
    expect(relayPaths()).toHaveLength(3);
    pending.forEach((resolve) => resolve({ status: 401, body: { detail: 'Invalid email or password' } }));
    await flush();
    expect(button().textContent).toBe('Wait 30s');
  });

  it('the account links open the account page', () => {
    bridge.on('plugin:shell|open', null);
    render(<m.signIn.SignInScreen />);
    fireEvent.click(screen.getByText('Create account'));
    fireEvent.click(screen.getByText('Forgot password?'));
    const opened = bridge.callsOf('plugin:shell|open');
    expect(opened).toHaveLength(2);
    expect(opened[0].path).toBe(opened[1].path);
    expect(String(opened[0].path)).toMatch(/^https?:\/\//);
  });
});

describe('the window buttons', () => {
  it('minimise and maximise call the window commands for "overlay"', () => {
    render(<m.controls.WindowControls />);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    expect(bridge.calls.filter((c) => c.cmd.startsWith('plugin:window|'))).toEqual([
      { cmd: 'plugin:window|minimize', args: { label: 'overlay' } },
      { cmd: 'plugin:window|toggle_maximize', args: { label: 'overlay' } },
    ]);
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['—', '□', '×']);
    expect(buttons.map((b) => `${b.style.width}x${b.style.height}`)).toEqual(['32pxx28px', '32pxx28px', '32pxx28px']);
  });

  it('"×" forgets the tokens, tells the server and then closes the window; a server that hangs gets 2 s', async () => {
    vi.useFakeTimers();
    m.tokens.setTokens('acc', 'ref-9');
    await advance(0);
    expect(bridge.stores.get('auth.json')!.get('refresh_token')).toBe('ref-9');
    const hung: ((v: { status: number; body: unknown }) => void)[] = [];
    // What the store held when the window was asked to close.
    let storedAtClose: unknown = 'not closed';
    bridge.on('plugin:window|close', () => {
      storedAtClose = bridge.stores.get('auth.json')!.get('refresh_token');
      return null;
    });
    relay(() => new Promise((resolve) => hung.push(resolve)));
    render(<m.controls.WindowControls />);
    const close = screen.getByRole('button', { name: 'Close' });
    fireEvent.click(close);
    fireEvent.click(close);
    await advance(0);
    // Both requests carry the tokens the user had, and the tokens are gone here already.
    expect(relayPaths().sort()).toEqual(['/auth/logout', '/session/stop-all']);
    const byPath = Object.fromEntries(bridge.callsOf('api_request').map((a) => [a.path, a]));
    expect(byPath['/auth/logout']).toMatchObject({ body: JSON.stringify({ refresh_token: 'ref-9' }), token: 'acc' });
    expect(byPath['/session/stop-all']).toMatchObject({ body: null, token: 'acc' });
    expect(m.tokens.tokens).toEqual({ accessToken: null, refreshToken: null });
    expect(sessionStorage.getItem('_rt')).toBeNull();
    expect(bridge.stores.get('auth.json')!.has('refresh_token')).toBe(false);
    expect(bridge.callsOf('plugin:window|close')).toEqual([]);

    await advance(m.controls.CLOSE_SIGN_OUT_WAIT_MS - 1);
    expect(bridge.callsOf('plugin:window|close')).toEqual([]);
    await advance(1);
    expect(bridge.callsOf('plugin:window|close')).toEqual([{ label: 'overlay' }]);
    expect(storedAtClose).toBeUndefined();
    fireEvent.click(close);
    await advance(5000);
    expect(bridge.callsOf('plugin:window|close')).toHaveLength(1);
    hung.forEach((resolve) => resolve({ status: 200, body: {} }));
  });
});

describe('inside the shell', () => {
  it('the health check goes through api_request and its lines reach the application log', async () => {
    vi.useFakeTimers();
    let up = false;
    bridge.on('api_request', (args: Record<string, unknown>) => {
      if (!up) return Promise.reject('Request failed: Connection refused');
      return { status: 200, body: JSON.stringify({ status: 'ok' }), ok: true, seen: args };
    });
    const stop = m.check.startConnectionCheck();
    await vi.advanceTimersByTimeAsync(0);
    up = true;
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.callsOf('api_request')).toEqual([
      { method: 'GET', path: '/health', body: null, token: null },
      { method: 'GET', path: '/health', body: null, token: null },
    ]);
    expect(m.startup.useStartupStore.getState()).toMatchObject({ connected: true, waitSeconds: 3 });
    const lines = bridge.callsOf('log_from_js').map((a) => a.message);
    expect(lines[0]).toMatch(/^SERVER_URL \(JS\) = /);
    expect(lines[1]).toMatch(/true/);
    expect(lines.slice(2)).toEqual([
      'Health ping starting...',
      'Health FAILED: Request failed: Connection refused',
      'Health ping starting...',
      expect.stringMatching(/^Health response: 200 \(.+\)$/),
    ]);
    stop();
  });

  it.each([
    ['a stored refresh token', 'ref-1', true, { isLoggedIn: true, userId: '7', email: 'e@x.y', displayName: '' }],
    ['no stored refresh token', null, false, { isLoggedIn: false }],
  ])('the session restore with %s', async (_name, stored, restored, client) => {
    if (stored) bridge.stores.get('auth.json')!.set('refresh_token', stored);
    bridge.stores.get('auth.json')!.set('byok_config', { base_url: 'u', model: 'm', key: 'k' });
    relay((args) =>
      args.path === '/auth/refresh'
        ? { status: 200, body: { access_token: 'a1', refresh_token: 'r1' } }
        : { status: 200, body: { user_id: 7, email: 'e@x.y', display_name: null } },
    );
    await m.restore.runSessionRestore();
    expect(relayPaths()).toEqual(restored ? ['/auth/refresh', '/auth/me'] : []);
    expect(m.client.useClientStore.getState()).toMatchObject(client);
    expect(m.startup.useStartupStore.getState()).toMatchObject({ restoreAttempted: true, restoreDone: true });
    await m.restore.runSessionRestore();
    expect(relayPaths()).toHaveLength(restored ? 2 : 0);
  });

  it("loads the restored account's own-key record; one stored before records had owners becomes that account's", async () => {
    const { useByokStore } = m.byok;
    useByokStore.setState({ config: null, enabled: false });
    const record = { base_url: 'https://llm.example/v1/chat/completions', model: 'm-1', key: 'sk-1' };
    const file = bridge.stores.get('auth.json')!;
    file.set('refresh_token', 'ref-1');
    file.set('byok_config', record);
    file.set('byok_enabled', true);
    relay((args) =>
      args.path === '/auth/refresh'
        ? { status: 200, body: { access_token: 'a1', refresh_token: 'r1' } }
        : { status: 200, body: { user_id: 5, email: 'dana@example.com', display_name: 'Dana' } },
    );
    await m.restore.runSessionRestore();
    await vi.waitFor(() => expect(useByokStore.getState()).toMatchObject({ config: record, enabled: true }));
    await vi.waitFor(() => expect(file.get('byok_accounts')).toEqual({ '5': { byok_config: record, byok_enabled: true } }));
    expect(file.has('byok_config')).toBe(false);
    expect(file.has('byok_enabled')).toBe(false);
  });

  it.each<[string, () => unknown]>([
    ['a 500', () => relayAnswer({ status: 500, body: { detail: 'Database unavailable' } })],
    ['an HTML error page', () => ({ status: 502, body: '<html>Bad Gateway</html>', ok: false })],
    ['a relay failure', () => Promise.reject('Request failed: Could not connect to server')],
  ])('a restore that meets %s shows the sign-in form with the reason and keeps the token for the next start', async (_name, answer) => {
    bridge.stores.get('auth.json')!.set('refresh_token', 'ref-keep');
    bridge.on('api_request', answer);
    await m.restore.runSessionRestore();
    expect(m.client.useClientStore.getState().isLoggedIn).toBe(false);
    expect(m.startup.useStartupStore.getState()).toMatchObject({ restoreDone: true, signInReason: m.restore.RESTORE_FAILED_REASON });
    await flush();
    expect(bridge.stores.get('auth.json')!.get('refresh_token')).toBe('ref-keep');
  });

  it('a restore that hangs gives up after its limit and keeps the token', async () => {
    vi.useFakeTimers();
    bridge.stores.get('auth.json')!.set('refresh_token', 'ref-keep');
    let answer!: (reply: { status: number; body: unknown }) => void;
    relay(() => new Promise((resolve) => (answer = resolve)));
    const done = m.restore.runSessionRestore();
    await vi.advanceTimersByTimeAsync(m.restore.RESTORE_LIMIT_MS - 1);
    expect(m.startup.useStartupStore.getState().restoreDone).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(m.startup.useStartupStore.getState()).toMatchObject({ restoreDone: true, signInReason: m.restore.RESTORE_FAILED_REASON });
    expect(m.client.useClientStore.getState().isLoggedIn).toBe(false);
    expect(bridge.stores.get('auth.json')!.get('refresh_token')).toBe('ref-keep');
    // The relay gives up in the end; the token stays.
    answer({ status: 504, body: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.stores.get('auth.json')!.get('refresh_token')).toBe('ref-keep');
  });

  it('a renewal the server answers after the limit takes the user in with the new tokens, and the reason goes', async () => {
    vi.useFakeTimers();
    bridge.stores.get('auth.json')!.set('refresh_token', 'ref-old');
    let answer!: (reply: { status: number; body: unknown }) => void;
    relay((args) =>
      args.path === '/auth/refresh'
        ? new Promise((resolve) => (answer = resolve))
        : { status: 200, body: { user_id: 12, email: 'bea@example.com', display_name: 'Bea' } },
    );
    const done = m.restore.runSessionRestore();
    await vi.advanceTimersByTimeAsync(m.restore.RESTORE_LIMIT_MS);
    await done;
    expect(m.startup.useStartupStore.getState().signInReason).toBe(m.restore.RESTORE_FAILED_REASON);

    answer({ status: 200, body: { access_token: 'acc-late', refresh_token: 'ref-late' } });
    await vi.advanceTimersByTimeAsync(0);
    // Never both: rotated tokens and a form that says the sign-in was not restored.
    expect(m.tokens.tokens).toEqual({ accessToken: 'acc-late', refreshToken: 'ref-late' });
    expect(m.client.useClientStore.getState()).toMatchObject({ isLoggedIn: true, userId: '12', displayName: 'Bea' });
    expect(m.startup.useStartupStore.getState().signInReason).toBe('');
  });

  it('a late renewal after the user signed in with the form changes nothing', async () => {
    vi.useFakeTimers();
    bridge.stores.get('auth.json')!.set('refresh_token', 'ref-old');
    let answer!: (reply: { status: number; body: unknown }) => void;
    relay((args) => (args.path === '/auth/refresh' ? new Promise((resolve) => (answer = resolve)) : { status: 500, body: {} }));
    const done = m.restore.runSessionRestore();
    await vi.advanceTimersByTimeAsync(m.restore.RESTORE_LIMIT_MS);
    await done;
    m.tokens.setTokens('acc-form', 'ref-form');
    m.client.useClientStore.getState().setAuth({ userId: '1', email: 'dana@example.com', displayName: 'Dana' });

    answer({ status: 200, body: { access_token: 'acc-late', refresh_token: 'ref-late' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(m.tokens.tokens).toEqual({ accessToken: 'acc-form', refreshToken: 'ref-form' });
    expect(m.client.useClientStore.getState()).toMatchObject({ isLoggedIn: true, userId: '1' });
    expect(bridge.callsOf('api_request').map((a) => a.path)).toEqual(['/auth/refresh']);
  });

  it('a refused token at start-up is dropped and the sign-in form says the sign-in expired', async () => {
    const { endRefusedSignIn, SIGN_IN_EXPIRED_REASON } = m.expiry;
    const { whenSignInRefused } = m.request;
    whenSignInRefused(endRefusedSignIn);
    bridge.stores.get('auth.json')!.set('refresh_token', 'ref-old');
    relay(() => ({ status: 401, body: { detail: 'Invalid refresh token' } }));
    await m.restore.runSessionRestore();
    await flush();
    expect(m.startup.useStartupStore.getState()).toMatchObject({ restoreDone: true, signInReason: SIGN_IN_EXPIRED_REASON });
    expect(bridge.stores.get('auth.json')!.has('refresh_token')).toBe(false);
    whenSignInRefused(() => {});
  });

  it('a failed getMe leaves the user signed out and the restore done', async () => {
    bridge.stores.get('auth.json')!.set('refresh_token', 'ref-1');
    relay((args) =>
      args.path === '/auth/refresh' ? { status: 200, body: { access_token: 'a1', refresh_token: 'r1' } } : { status: 500, body: {} },
    );
    await m.restore.runSessionRestore();
    expect(m.client.useClientStore.getState().isLoggedIn).toBe(false);
    expect(m.startup.useStartupStore.getState().restoreDone).toBe(true);
  });

  it('already signed in: the restore is done without asking the server', async () => {
    m.client.useClientStore.setState({ isLoggedIn: true });
    await m.restore.runSessionRestore();
    expect(relayPaths()).toEqual([]);
    expect(m.startup.useStartupStore.getState()).toMatchObject({ restoreAttempted: false, restoreDone: true });
  });
});
