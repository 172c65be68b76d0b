import { describe, expect, it } from 'vitest';
import { defaultShortcuts } from '../state/shortcuts';
import type { Shortcuts } from '../state/shortcuts';
import { blockedMessage, conflictMessage, conflictingLabel, matchingPageActions } from './shortcutRules';

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) => ({
  key: k,
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
});

describe('conflicts in the shortcut editor', () => {
  it.each([
    ['toggleWindow', 'Ctrl+Shift', 'S', 'Start / Stop session'],
    ['toggleWindow', 'ctrl+shift', 's', 'Start / Stop session'],
    ['toggleSession', '', 'Escape', 'Minimize'],
    ['focusAsk', 'Ctrl', 'ENTER', 'Submit question'],
    ['minimize', '', 'Escape', null],
    ['toggleWindow', 'Ctrl+Alt', 'K', null],
    ['toggleWindow', 'Ctrl', 'S', null],
  ] as const)('%s with %s+%s conflicts with %j', (action, mod, k, label) => {
    expect(conflictingLabel(defaultShortcuts, action, mod, k)).toBe(label);
  });

  it('builds the two error texts', () => {
    expect(conflictMessage('Ctrl+Shift', 'S', 'Start / Stop session')).toBe(
      'Ctrl+Shift + S is already used by "Start / Stop session". Pick a different combo.',
    );
    expect(conflictMessage('', 'Escape', 'Minimize')).toBe('Esc is already used by "Minimize". Pick a different combo.');
    expect(blockedMessage('Ctrl+Alt', 'K')).toBe('Ctrl+Alt + K is blocked by your OS or another app. Try a different combo.');
  });
});

describe('page key dispatch', () => {
  const same: Shortcuts = {
    ...defaultShortcuts,
    focusAsk: { ...defaultShortcuts.focusAsk, mod: 'Ctrl', key: 'K' },
    minimize: { ...defaultShortcuts.minimize, mod: 'Ctrl', key: 'k' },
    toggleSession: { ...defaultShortcuts.toggleSession, mod: 'Ctrl', key: 'K' },
    toggleWindow: { ...defaultShortcuts.toggleWindow, mod: 'Ctrl', key: 'K' },
  };
  it.each([
    [defaultShortcuts, key('/', { ctrl: true }), ['focusAsk']],
    [defaultShortcuts, key('/'), []],
    [defaultShortcuts, key('/', { ctrl: true, shift: true }), []],
    [defaultShortcuts, key('Escape'), ['minimize']],
    [defaultShortcuts, key('o', { ctrl: true, shift: true }), ['toggleOpacity']],
    [defaultShortcuts, key('S', { ctrl: true, shift: true }), ['toggleSession']],
    [defaultShortcuts, key('Enter', { ctrl: true }), ['submitQuestion']],
    [defaultShortcuts, key('X', { ctrl: true, shift: true }), []],
    [same, key('k', { ctrl: true }), ['focusAsk', 'minimize', 'toggleSession']],
  ] as const)('%#', (shortcuts, event, expected) => {
    expect(matchingPageActions(event, shortcuts)).toEqual(expected);
  });
});
