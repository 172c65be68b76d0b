import { bridge } from '../../test/inShellBridge';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAnswersStore } from '../answers/answersStore';
import { useStartupStore } from '../screens/startupStore';
import { ShortcutsCard } from '../settings/ShortcutsCard';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { defaultShortcuts, useShortcutStore } from '../state/shortcuts';
import { useThemeStore } from '../state/theme';
import { TOGGLE_SESSION_EVENT, usePageKeys, useStoredShortcutRegistration } from './usePageShortcuts';

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

const row = (action: string) => document.querySelector(`[data-shortcut="${action}"]`)!;
const rowButton = (action: string) => row(action).querySelector('button')!;
const strip = () => screen.getByText('Press any key combination...');
const stored = () => JSON.parse(localStorage.getItem('ostrel_shortcuts') ?? 'null');

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.handlers.clear();
  localStorage.clear();
  useShortcutStore.setState({ shortcuts: defaultShortcuts, capturingAction: null, shortcutError: '' });
});

afterEach(() => cleanup());

describe('the shortcut editor', () => {
  it('lists every action with its combination and marks the global one', () => {
    render(<ShortcutsCard />);
    expect(['toggleWindow', 'toggleSession', 'focusAsk', 'toggleOpacity', 'minimize', 'submitQuestion'].map((a) => rowButton(a).textContent)).toEqual([
      'Ctrl+Shift + X',
      'Ctrl+Shift + S',
      'Ctrl + /',
      'Ctrl+Shift + O',
      'Esc',
      'Ctrl + Enter',
    ]);
    expect(row('toggleWindow').textContent).toContain('GLOBAL');
    expect(row('toggleSession').textContent).not.toContain('GLOBAL');
  });

  it('refuses a combination another action has and keeps capturing', async () => {
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('toggleWindow'));
    expect(rowButton('toggleWindow').textContent).toBe('Press keys...');
    fireEvent.keyDown(strip(), { key: 'Shift', shiftKey: true, ctrlKey: true });
    fireEvent.keyDown(strip(), { key: 's', ctrlKey: true, shiftKey: true });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Ctrl+Shift + S is already used by "Start / Stop session". Pick a different combo.');
    expect(strip()).toBeTruthy();
    expect(bridge.callsOf('try_register_shortcut')).toEqual([]);
    expect(stored()).toBeNull();
  });

  it('reports that Escape belongs to "Minimize"', async () => {
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('focusAsk'));
    fireEvent.keyDown(strip(), { key: 'Escape' });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Esc is already used by "Minimize". Pick a different combo.');
  });

  it('registers a new global combination natively before storing it', async () => {
    bridge.on('try_register_shortcut', true);
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('toggleWindow'));
    fireEvent.keyDown(strip(), { key: 'k', ctrlKey: true, altKey: true });
    await flush();
    expect(bridge.callsOf('try_register_shortcut')).toEqual([{ modifiers: 'Ctrl+Alt', key: 'K' }]);
    expect(stored().toggleWindow).toEqual({ ...defaultShortcuts.toggleWindow, mod: 'Ctrl+Alt', key: 'K' });
    expect(Object.keys(stored())).toEqual(['toggleWindow', 'toggleSession', 'focusAsk', 'toggleOpacity', 'minimize', 'submitQuestion']);
    expect(rowButton('toggleWindow').textContent).toBe('Ctrl+Alt + K');
    expect(screen.queryByText('Press any key combination...')).toBeNull();
  });

  it('keeps capturing with the blocked text when the system refuses', async () => {
    bridge.on('try_register_shortcut', false);
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('toggleWindow'));
    fireEvent.keyDown(strip(), { key: 'F9' });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('F9 is blocked by your OS or another app. Try a different combo.');
    expect(strip()).toBeTruthy();
    expect(useShortcutStore.getState().shortcuts.toggleWindow.key).toBe('X');
    expect(stored()).toBeNull();
  });

  it('saves a key the shell cannot map without a message', async () => {
    bridge.on('try_register_shortcut', () => Promise.reject('Unknown key: Pause'));
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('toggleWindow'));
    fireEvent.keyDown(strip(), { key: 'Pause' });
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(stored().toggleWindow).toMatchObject({ mod: '', key: 'Pause' });
    expect(rowButton('toggleWindow').textContent).toBe('PAUSE');
  });

  it('stores a local action at once, without registering it, a bare key included', async () => {
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('toggleOpacity'));
    fireEvent.keyDown(strip(), { key: ' ' });
    await flush();
    expect(stored().toggleOpacity).toMatchObject({ mod: '', key: 'Space' });
    expect(bridge.callsOf('try_register_shortcut')).toEqual([]);
  });

  it('ends the capture on a second click and when the strip loses the focus, clearing the error', async () => {
    render(<ShortcutsCard />);
    fireEvent.click(rowButton('focusAsk'));
    fireEvent.keyDown(strip(), { key: 'Escape' });
    await flush();
    fireEvent.click(rowButton('focusAsk'));
    expect(useShortcutStore.getState().capturingAction).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(rowButton('minimize'));
    act(() => strip().blur());
    expect(useShortcutStore.getState().capturingAction).toBeNull();
  });

  it('resets to the defaults and registers Ctrl+Shift+X', async () => {
    bridge.on('try_register_shortcut', () => Promise.reject('ignored'));
    useShortcutStore.setState({ shortcuts: { ...defaultShortcuts, focusAsk: { ...defaultShortcuts.focusAsk, key: 'K' } }, shortcutError: 'old', capturingAction: 'minimize' });
    render(<ShortcutsCard />);
    fireEvent.click(screen.getByText('Reset defaults'));
    await flush();
    expect(stored()).toEqual(defaultShortcuts);
    expect(useShortcutStore.getState()).toMatchObject({ shortcutError: '', capturingAction: null });
    expect(bridge.callsOf('try_register_shortcut')).toEqual([{ modifiers: 'Ctrl+Shift', key: 'X' }]);
  });

  it('keeps the capture\'s key press from the page key handler', async () => {
    const minimize = vi.fn();
    bridge.on('plugin:window|minimize', minimize);
    useClientStore.setState({ isLoggedIn: true });
    useStartupStore.setState({ needsShortcutSetup: false, micPermission: 'granted' });
    function Page() {
      usePageKeys();
      return <ShortcutsCard />;
    }
    render(<Page />);
    fireEvent.click(rowButton('toggleOpacity'));
    fireEvent.keyDown(strip(), { key: 'Escape' });
    await flush();
    expect(minimize).not.toHaveBeenCalled();
  });
});

describe('the page key handler', () => {
  let toggles: number;
  const onToggle = () => toggles++;

  function Page() {
    usePageKeys();
    return null;
  }

  beforeEach(() => {
    toggles = 0;
    document.addEventListener(TOGGLE_SESSION_EVENT, onToggle);
    bridge.on('plugin:window|minimize', null);
    useClientStore.setState({ isLoggedIn: true, sessionActive: false });
    useStartupStore.setState({ needsShortcutSetup: false, micPermission: 'granted' });
    usePageStore.setState({ tourActive: false });
    useThemeStore.setState({ opacity: 1 });
    useAnswersStore.setState({ question: '' });
  });

  afterEach(() => document.removeEventListener(TOGGLE_SESSION_EVENT, onToggle));

  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.dispatchEvent(event);
    return event;
  };

  it('runs each matching action', async () => {
    render(<Page />);
    expect(press({ key: 'O', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(useThemeStore.getState().opacity).toBe(0.15);
    press({ key: 'o', ctrlKey: true, shiftKey: true });
    expect(useThemeStore.getState().opacity).toBe(1);
    useThemeStore.setState({ opacity: 0.2 });
    press({ key: 'O', ctrlKey: true, shiftKey: true });
    expect(useThemeStore.getState().opacity).toBe(1);
    press({ key: 'S', ctrlKey: true, shiftKey: true });
    expect(toggles).toBe(1);
    press({ key: 'Escape' });
    await flush();
    expect(bridge.callsOf('plugin:window|minimize')).toHaveLength(1);
    // Ctrl+Enter with nothing to ask keeps its default action.
    expect(press({ key: 'Enter', ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it('runs every action bound to the same combination, in order', () => {
    useShortcutStore.setState({
      shortcuts: {
        ...defaultShortcuts,
        toggleOpacity: { ...defaultShortcuts.toggleOpacity, mod: 'Alt', key: 'Q' },
        toggleSession: { ...defaultShortcuts.toggleSession, mod: 'Alt', key: 'q' },
      },
    });
    render(<Page />);
    press({ key: 'q', altKey: true });
    expect(useThemeStore.getState().opacity).toBe(0.15);
    expect(toggles).toBe(1);
  });

  it.each([
    ['capturing', () => useShortcutStore.setState({ capturingAction: 'minimize' })],
    ['first-time setup due', () => useStartupStore.setState({ needsShortcutSetup: true })],
    ['microphone not granted', () => useStartupStore.setState({ micPermission: 'denied' })],
    ['signed out', () => useClientStore.setState({ isLoggedIn: false })],
    ['tour running', () => usePageStore.setState({ tourActive: true })],
  ])('does nothing while %s', (_name, arrange) => {
    arrange();
    render(<Page />);
    press({ key: 'O', ctrlKey: true, shiftKey: true });
    press({ key: 'S', ctrlKey: true, shiftKey: true });
    expect(useThemeStore.getState().opacity).toBe(1);
    expect(toggles).toBe(0);
  });
});

describe('the stored global shortcut at page start', () => {
  function Start() {
    useStoredShortcutRegistration();
    return null;
  }

  it('registers the stored combination once and only warns when it is refused', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.on('try_register_shortcut', false);
    useStartupStore.setState({ needsShortcutSetup: false });
    useShortcutStore.setState({ shortcuts: { ...defaultShortcuts, toggleWindow: { ...defaultShortcuts.toggleWindow, mod: 'Ctrl+Alt', key: 'K' } } });
    render(<Start />);
    await flush();
    expect(bridge.callsOf('try_register_shortcut')).toEqual([{ modifiers: 'Ctrl+Alt', key: 'K' }]);
    expect(warn).toHaveBeenCalledWith('[shortcuts] Global shortcut blocked:', 'Ctrl+Alt+K');
  });

  it('leaves it to the first-time setup when nothing was stored', async () => {
    useStartupStore.setState({ needsShortcutSetup: true });
    render(<Start />);
    await flush();
    expect(bridge.callsOf('try_register_shortcut')).toEqual([]);
  });
});
