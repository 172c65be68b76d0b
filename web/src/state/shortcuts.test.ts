import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  captureKeyPress,
  defaultShortcuts,
  formatShortcut,
  matchesShortcut,
  restoreShortcuts,
  useShortcutStore,
  type Shortcuts,
} from './shortcuts';

const combos = (s: Shortcuts) => Object.fromEntries(Object.entries(s).map(([action, e]) => [action, `${e.mod}|${e.key}`]));

describe('restoreShortcuts', () => {
  const defaults = combos(defaultShortcuts);
  it.each([
    ['nothing stored', null, {}],
    ['text that is not JSON', '{toggleWindow:', {}],
    ['JSON that is not an object', '"X"', {}],
    ['JSON null', 'null', {}],
    ['a chosen combination', JSON.stringify({ toggleWindow: { key: 'K', mod: 'Ctrl+Alt' } }), { toggleWindow: 'Ctrl+Alt|K' }],
    ['a bare key with an empty mod', JSON.stringify({ minimize: { key: 'F9', mod: '' } }), { minimize: '|F9' }],
    ['a key with no mod member', JSON.stringify({ focusAsk: { key: 'Q' } }), { focusAsk: '|Q' }],
    ['an entry with an empty key', JSON.stringify({ toggleSession: { key: '', mod: 'Alt' } }), {}],
    ['an entry that is not a record', JSON.stringify({ toggleOpacity: 'Ctrl+O' }), {}],
    ['an unknown action', JSON.stringify({ launchRockets: { key: 'R', mod: 'Ctrl' } }), {}],
  ])('%s', (_name, stored, changed) => {
    expect(combos(restoreShortcuts(stored))).toEqual({ ...defaults, ...changed });
  });

  it('takes label, description and scope from the defaults, never from storage', () => {
    const stored = JSON.stringify({ toggleWindow: { key: 'K', mod: 'Alt', label: 'Hacked', desc: 'x', scope: 'local' } });
    expect(restoreShortcuts(stored).toggleWindow).toEqual({ ...defaultShortcuts.toggleWindow, key: 'K', mod: 'Alt' });
  });

  it('keeps the actions and fields in their order', () => {
    const restored = restoreShortcuts(JSON.stringify({ submitQuestion: { mod: 'Alt', key: 'J' } }));
    expect(Object.keys(restored)).toEqual(['toggleWindow', 'toggleSession', 'focusAsk', 'toggleOpacity', 'minimize', 'submitQuestion']);
    expect(Object.keys(restored.submitQuestion)).toEqual(['key', 'mod', 'label', 'desc', 'scope']);
  });
});

describe('defaultShortcuts', () => {
  it('holds the six actions with their texts', () => {
    expect(defaultShortcuts).toEqual({
      toggleWindow: { key: 'X', mod: 'Ctrl+Shift', label: 'Toggle window', desc: 'Show or hide Ostrel overlay', scope: 'global' },
      toggleSession: { key: 'S', mod: 'Ctrl+Shift', label: 'Start / Stop session', desc: 'Toggle session on/off', scope: 'local' },
      focusAsk: { key: '/', mod: 'Ctrl', label: 'Focus ask input', desc: 'Jump to the question input', scope: 'local' },
      toggleOpacity: { key: 'O', mod: 'Ctrl+Shift', label: 'Toggle opacity', desc: 'Switch solid ↔ transparent', scope: 'local' },
      minimize: { key: 'Escape', mod: '', label: 'Minimize', desc: 'Hide window to tray', scope: 'local' },
      submitQuestion: { key: 'Enter', mod: 'Ctrl', label: 'Submit question', desc: 'Send typed question', scope: 'local' },
    });
  });
});

describe('formatShortcut', () => {
  it.each([
    ['Ctrl+Shift', 'x', 'Ctrl+Shift + X'],
    ['Ctrl+Shift', 'X', 'Ctrl+Shift + X'],
    ['Ctrl', '/', 'Ctrl + /'],
    ['', 'Escape', 'Esc'],
    ['Ctrl', 'Enter', 'Ctrl + Enter'],
    ['', 'Enter', 'Enter'],
    ['Alt', 'Space', 'Alt + SPACE'],
    ['', 'F5', 'F5'],
    ['Ctrl+Alt', 'ArrowUp', 'Ctrl+Alt + ARROWUP'],
  ])('(%j, %j) → %j', (mod, key, shown) => {
    expect(formatShortcut(mod, key)).toBe(shown);
  });
});

describe('matchesShortcut', () => {
  const press = (key: string, mods: string, metaKey = false) => ({
    key,
    ctrlKey: mods.includes('c'),
    shiftKey: mods.includes('s'),
    altKey: mods.includes('a'),
    metaKey,
  });
  it.each([
    ['Ctrl+/ for focusAsk', press('/', 'c'), defaultShortcuts.focusAsk, true],
    ['Ctrl+Shift+/ for focusAsk', press('/', 'cs'), defaultShortcuts.focusAsk, false],
    ['/ alone for focusAsk', press('/', ''), defaultShortcuts.focusAsk, false],
    ['Ctrl+/ with the Windows key held', press('/', 'c', true), defaultShortcuts.focusAsk, true],
    ['lower-case x with Ctrl+Shift', press('x', 'cs'), defaultShortcuts.toggleWindow, true],
    ['Ctrl+Shift+Alt+X', press('X', 'csa'), defaultShortcuts.toggleWindow, false],
    ['Escape alone', press('Escape', ''), defaultShortcuts.minimize, true],
    ['Shift+Escape', press('Escape', 's'), defaultShortcuts.minimize, false],
    ['the blank key for a Space entry', press(' ', 'a'), { key: 'Space', mod: 'Alt' }, true],
    ['a mod written in lower case', press('K', 'ca'), { key: 'k', mod: 'ctrl+alt' }, true],
    ['another key', press('Y', 'cs'), defaultShortcuts.toggleWindow, false],
  ])('%s', (_name, event, entry, expected) => {
    expect(matchesShortcut(event, entry)).toBe(expected);
  });
});

describe('captureKeyPress', () => {
  const keyPress = (key: string, mods: string) => ({
    key,
    ctrlKey: mods.includes('c'),
    shiftKey: mods.includes('s'),
    altKey: mods.includes('a'),
    metaKey: mods.includes('m'),
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
  });
  it.each([
    ['k', 'ca', { mod: 'Ctrl+Alt', key: 'K' }],
    ['X', 'sc', { mod: 'Ctrl+Shift', key: 'X' }],
    ['x', 'asc', { mod: 'Ctrl+Shift+Alt', key: 'X' }],
    [' ', 'c', { mod: 'Ctrl', key: 'Space' }],
    ['F5', '', { mod: '', key: 'F5' }],
    ['Escape', '', { mod: '', key: 'Escape' }],
    ['ArrowUp', 's', { mod: 'Shift', key: 'ArrowUp' }],
    ['/', 'c', { mod: 'Ctrl', key: '/' }],
    ['j', 'm', { mod: '', key: 'J' }],
    ['Control', 'c', null],
    ['Shift', 's', null],
    ['Alt', 'a', null],
    ['Meta', 'm', null],
  ])('%j with %j gives %j and is kept from the page', (key, mods, expected) => {
    const event = keyPress(key, mods);
    expect(captureKeyPress(event)).toEqual(expected);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(event.stopPropagation).toHaveBeenCalled();
  });
});

describe('saveShortcuts', () => {
  beforeEach(() => localStorage.clear());
  it('replaces the record and stores the whole object as JSON in order', () => {
    const next = { ...defaultShortcuts, toggleWindow: { ...defaultShortcuts.toggleWindow, key: 'K', mod: 'Ctrl+Alt' } };
    useShortcutStore.getState().saveShortcuts(next);
    expect(useShortcutStore.getState().shortcuts).toBe(next);
    const stored = localStorage.getItem('ostrel_shortcuts')!;
    expect(stored.startsWith('{"toggleWindow":{"key":"K","mod":"Ctrl+Alt","label":"Toggle window","desc":')).toBe(true);
    expect(restoreShortcuts(stored)).toEqual(next);
  });
});
