import { bridge } from '../../test/inShellBridge';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { setTokens } from '../api/tokens';
import { useDocumentsStore } from '../documents/documentsStore';
import { useSessionStore } from '../session/sessionStore';
import { useThemeStore } from '../state/theme';
import { AboutCard } from './AboutCard';
import { AppearanceCard } from './AppearanceCard';
import { SignOutButton } from './SignOutButton';
import { AudioModeCard } from './AudioModeCard';
import { StealthCard } from './StealthCard';
import { useLogsViewerStore } from './logsViewer';
import { useStealthStore } from './stealthStore';
import { useStealthSetting } from './useSettingsEffects';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

function stealthCalls(): string[] {
  return bridge.calls.map((c) => c.cmd).filter((cmd) => cmd.endsWith('_stealth_mode'));
}

function Stealth() {
  useStealthSetting();
  return <StealthCard />;
}

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.handlers.clear();
  bridge.on('enable_stealth_mode', null);
  bridge.on('disable_stealth_mode', null);
  localStorage.clear();
  useClientStore.setState({ error: null, sessionActive: false });
  usePageStore.setState({ tourActive: false, audioMode: 'cloud', transcribeMic: false });
  useLogsViewerStore.setState({ open: false, path: '', text: '' });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('stealth mode', () => {
  it.each([
    ['1', 'enable_stealth_mode'],
    ['0', 'disable_stealth_mode'],
    [null, 'disable_stealth_mode'],
  ])('with %j stored, the page start calls %s', async (stored, command) => {
    if (stored !== null) localStorage.setItem('ostrel_stealth', stored);
    vi.resetModules();
    const { useStealthSetting: fresh } = await import('./useSettingsEffects');
    function Start() {
      fresh();
      return null;
    }
    render(<Start />);
    await flush();
    expect(stealthCalls()).toEqual([command]);
  });

  it('calls the shell on every change, stores the switch and dims it for 400 ms', async () => {
    vi.useFakeTimers();
    useStealthStore.setState({ stealthOn: false });
    render(<Stealth />);
    await flush();
    const toggle = screen.getByRole('switch');
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await flush();
    expect(localStorage.getItem('ostrel_stealth')).toBe('1');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(toggle.style.opacity).toBe('0.6');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(toggle.style.opacity).toBe('1');
    fireEvent.click(toggle);
    await flush();
    expect(localStorage.getItem('ostrel_stealth')).toBe('0');
    expect(stealthCalls()).toEqual(['disable_stealth_mode', 'enable_stealth_mode', 'disable_stealth_mode']);
    expect(screen.queryByText('⚠ Stealth mode only applies in the desktop app.')).toBeNull();
  });

  it('reports a failed enable in the error banner and keeps the switch on; a failed disable is silent', async () => {
    bridge.on('enable_stealth_mode', () => Promise.reject('Failed to set display affinity'));
    bridge.on('disable_stealth_mode', () => Promise.reject('whatever'));
    useStealthStore.setState({ stealthOn: true });
    render(<Stealth />);
    await flush();
    expect(useClientStore.getState().error).toBe("Couldn't enable stealth mode.");
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
    useClientStore.setState({ error: null });
    fireEvent.click(screen.getByRole('switch'));
    await flush();
    expect(useClientStore.getState().error).toBeNull();
  });

  it('is drawn off and ignores clicks during the tour', async () => {
    useStealthStore.setState({ stealthOn: true });
    usePageStore.setState({ tourActive: true });
    render(<Stealth />);
    await flush();
    bridge.calls.length = 0;
    const toggle = screen.getByRole('switch');
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await flush();
    expect(useStealthStore.getState().stealthOn).toBe(true);
    expect(stealthCalls()).toEqual([]);
  });
});

describe('audio mode inside the shell', () => {
  it('switches Cloud and Local, stores them, and offers the microphone only in Local mode', () => {
    render(<AudioModeCard />);
    expect(screen.queryByText('🎙️ Also transcribe my microphone')).toBeNull();
    expect(screen.queryByText('(Desktop app only)')).toBeNull();
    fireEvent.click(screen.getByText('No VB-Cable needed. Audio never leaves your computer. English only.'));
    expect(usePageStore.getState().audioMode).toBe('local');
    expect(localStorage.getItem('ostrel_audio_mode')).toBe('local');
    fireEvent.click(screen.getByText('🎙️ Also transcribe my microphone'));
    expect(usePageStore.getState().transcribeMic).toBe(true);
    expect(localStorage.getItem('ostrel_transcribe_mic')).toBe('1');
    fireEvent.click(screen.getByText('🎙️ Also transcribe my microphone'));
    expect(localStorage.getItem('ostrel_transcribe_mic')).toBe('0');
    fireEvent.click(screen.getByText('Recommended'));
    expect(localStorage.getItem('ostrel_audio_mode')).toBe('cloud');
    expect(screen.queryByText('🎙️ Also transcribe my microphone')).toBeNull();
  });
});

describe('the About card and the logs viewer inside the shell', () => {
  it('shows the version, the audio mode and the desktop line', () => {
    usePageStore.setState({ audioMode: 'local' });
    render(<AboutCard />);
    expect(screen.getByText('Ostrel v1.0.0')).toBeTruthy();
    expect(screen.getByText('By Harrowmint Software')).toBeTruthy();
    expect(screen.getByText('Local')).toBeTruthy();
    expect(screen.getByText('Desktop app')).toBeTruthy();
  });

  it('disables the tour button during a session', () => {
    useClientStore.setState({ sessionActive: true });
    render(<AboutCard />);
    const button = screen.getByText('▶ Take a Tour') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Stop your session to take the tour');
    expect(button.style.opacity).toBe('0.4');
  });

  it('shows the log path and the last 20 lines, fetching again at each opening', async () => {
    const logs = ['line 1\nline 2', ''];
    bridge.on('get_log_path', '/root/.local/share/com.harrowmint.ostrel/logs/ostrel.log');
    bridge.on('get_recent_logs', () => logs.shift());
    render(<AboutCard />);
    fireEvent.click(screen.getByText('View Logs'));
    expect(screen.getByText('Recent Logs')).toBeTruthy();
    await flush();
    expect(document.querySelector('[data-log-path]')!.textContent).toBe('/root/.local/share/com.harrowmint.ostrel/logs/ostrel.log');
    expect(document.querySelector('[data-log-text]')!.textContent).toBe('line 1\nline 2');
    expect(bridge.callsOf('get_recent_logs')).toEqual([{ lines: 20 }]);
    fireEvent.click(screen.getByText('× Close'));
    expect(screen.queryByText('Recent Logs')).toBeNull();
    fireEvent.click(screen.getByText('View Logs'));
    expect(document.querySelector('[data-log-text]')!.textContent).toBe('line 1\nline 2');
    await flush();
    expect(document.querySelector('[data-log-text]')!.textContent).toBe('No logs yet.');
    expect(bridge.callsOf('get_log_path')).toHaveLength(2);
  });

  it('shows "Couldn\'t read logs." without a path when either command fails', async () => {
    bridge.on('get_log_path', '/x.log');
    bridge.on('get_recent_logs', () => Promise.reject('Failed to read log'));
    render(<AboutCard />);
    fireEvent.click(screen.getByText('View Logs'));
    await flush();
    expect(document.querySelector('[data-log-path]')).toBeNull();
    expect(document.querySelector('[data-log-text]')!.textContent).toBe("Couldn't read logs.");
  });
});

describe('Sign Out', () => {
  it('empties the feed and the documents, signs out at once and asks the server without waiting', async () => {
    const requests: string[] = [];
    bridge.on('api_request', (args: Record<string, unknown>) => {
      requests.push(`${args.method} ${args.path}`);
      return { status: 200, body: '{}', ok: true };
    });
    setTokens('access-1', 'refresh-1');
    useClientStore.setState({ isLoggedIn: true, email: 'dana@example.com' });
    usePageStore.setState({ feed: [{ type: 'system', text: 'x', id: 1 }] });
    useDocumentsStore.setState({ preparedQAs: [{ q: 'q', a: 'a' }], rawDocText: 'doc' });
    render(<SignOutButton />);
    fireEvent.click(screen.getByText('Sign Out'));
    expect(useClientStore.getState()).toMatchObject({ isLoggedIn: false, email: '' });
    expect(usePageStore.getState().feed).toEqual([]);
    expect(useDocumentsStore.getState()).toMatchObject({ preparedQAs: [], rawDocText: '' });
    expect(useSessionStore.getState().sessionBusy).toBe(false);
    await flush();
    expect(requests).toEqual(['POST /session/stop-all', 'POST /auth/logout']);
  });

  it('does nothing while a start, stop or save is at work', async () => {
    useSessionStore.setState({ sessionBusy: true });
    useClientStore.setState({ isLoggedIn: true });
    render(<SignOutButton />);
    expect(screen.getByText('Sign Out').style.opacity).toBe('0.5');
    fireEvent.click(screen.getByText('Sign Out'));
    expect(useClientStore.getState().isLoggedIn).toBe(true);
    useSessionStore.setState({ sessionBusy: false });
  });
});

describe('Appearance', () => {
  it('marks the current theme and stores a new one', async () => {
    useThemeStore.setState({ themeMode: 'system' });
    render(<AppearanceCard />);
    expect(screen.getByText('System').closest('button')!.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByText('Dark'));
    expect(useThemeStore.getState().themeMode).toBe('dark');
    expect(localStorage.getItem('ostrel_theme')).toBe('dark');
    expect(screen.getByText('Dark').closest('button')!.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('System').closest('button')!.getAttribute('aria-pressed')).toBe('false');
  });
});
