// The record of the six keyboard shortcuts: defaults, the stored form under
// ostrel_shortcuts, the display form, the matching rule and the capture of a
// new combination from one key press.
import { create } from 'zustand';
import { readLocal, writeLocal } from './storage';

export interface ShortcutEntry {
  key: string;
  mod: string;
  label: string;
  desc: string;
  scope: 'global' | 'local';
}

export type ShortcutAction = 'toggleWindow' | 'toggleSession' | 'focusAsk' | 'toggleOpacity' | 'minimize' | 'submitQuestion';
export type Shortcuts = Record<ShortcutAction, ShortcutEntry>;

export const defaultShortcuts: Shortcuts = {
  toggleWindow: { key: 'X', mod: 'Ctrl+Shift', label: 'Toggle window', desc: 'Show or hide Ostrel overlay', scope: 'global' },
  toggleSession: { key: 'S', mod: 'Ctrl+Shift', label: 'Start / Stop session', desc: 'Toggle session on/off', scope: 'local' },
  focusAsk: { key: '/', mod: 'Ctrl', label: 'Focus ask input', desc: 'Jump to the question input', scope: 'local' },
  toggleOpacity: { key: 'O', mod: 'Ctrl+Shift', label: 'Toggle opacity', desc: 'Switch solid ↔ transparent', scope: 'local' },
  minimize: { key: 'Escape', mod: '', label: 'Minimize', desc: 'Hide window to tray', scope: 'local' },
  submitQuestion: { key: 'Enter', mod: 'Ctrl', label: 'Submit question', desc: 'Send typed question', scope: 'local' },
};

export const shortcutActions = Object.keys(defaultShortcuts) as ShortcutAction[];

/** The shortcuts at page start: the defaults with each stored combination that has a key. */
export function restoreShortcuts(stored: string | null): Shortcuts {
  const result = { ...defaultShortcuts };
  if (stored === null) return result;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return result;
  }
  if (!parsed || typeof parsed !== 'object') return result;
  for (const action of shortcutActions) {
    const entry = (parsed as Record<string, unknown>)[action];
    if (!entry || typeof entry !== 'object') continue;
    const { key, mod } = entry as { key?: unknown; mod?: unknown };
    if (typeof key !== 'string' || key === '') continue;
    result[action] = { ...defaultShortcuts[action], key, mod: typeof mod === 'string' ? mod : '' };
  }
  return result;
}

/** The key as shown: "Esc" for Escape, Enter and "/" unchanged, anything else upper-cased. */
export function formatShortcut(mod: string, key: string): string {
  const shown = key === 'Escape' ? 'Esc' : key === 'Enter' || key === '/' ? key : key.toUpperCase();
  return mod ? `${mod} + ${shown}` : shown;
}

export interface KeyState {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Whether a key press is the entry's combination; the Meta key is not looked at. */
export function matchesShortcut(event: KeyState, entry: Pick<ShortcutEntry, 'key' | 'mod'>): boolean {
  const mod = entry.mod.toUpperCase();
  if (event.ctrlKey !== mod.includes('CTRL')) return false;
  if (event.shiftKey !== mod.includes('SHIFT')) return false;
  if (event.altKey !== mod.includes('ALT')) return false;
  const key = event.key === ' ' ? 'Space' : event.key;
  return key.toUpperCase() === entry.key.toUpperCase();
}

const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/**
 * Reads a new combination from a key press while capturing. The press is
 * kept from the page's own key handler; a lone modifier answers null and the
 * capture goes on.
 */
export function captureKeyPress(
  event: KeyState & { preventDefault(): void; stopPropagation(): void },
): { mod: string; key: string } | null {
  event.preventDefault();
  event.stopPropagation();
  if (modifierKeys.has(event.key)) return null;
  const mods: string[] = [];
  if (event.ctrlKey) mods.push('Ctrl');
  if (event.shiftKey) mods.push('Shift');
  if (event.altKey) mods.push('Alt');
  const key = event.key === ' ' ? 'Space' : event.key.length === 1 ? event.key.toUpperCase() : event.key;
  return { mod: mods.join('+'), key };
}

export interface ShortcutState {
  shortcuts: Shortcuts;
  /** The action whose combination is being captured, "_setup" for the first-time setup box, or null. */
  capturingAction: ShortcutAction | '_setup' | null;
  shortcutError: string;
  saveShortcuts(shortcuts: Shortcuts): void;
  setCapturingAction(action: ShortcutAction | '_setup' | null): void;
  setShortcutError(text: string): void;
}

export const useShortcutStore = create<ShortcutState>()((set) => ({
  shortcuts: restoreShortcuts(readLocal('ostrel_shortcuts')),
  capturingAction: null,
  shortcutError: '',
  saveShortcuts: (shortcuts) => {
    set({ shortcuts });
    writeLocal('ostrel_shortcuts', JSON.stringify(shortcuts));
  },
  setCapturingAction: (capturingAction) => set({ capturingAction }),
  setShortcutError: (shortcutError) => set({ shortcutError }),
}));
