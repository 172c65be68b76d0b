// Rules of the page's own shortcuts and of the shortcut editor.
import { formatShortcut, matchesShortcut, shortcutActions } from '../state/shortcuts';
import type { KeyState, ShortcutAction, Shortcuts } from '../state/shortcuts';

/** The actions the page handles itself, in the order a key press is tested against them. */
export const pageKeyOrder = ['focusAsk', 'minimize', 'toggleOpacity', 'toggleSession', 'submitQuestion'] as const;
export type PageKeyAction = (typeof pageKeyOrder)[number];

/** Every page action the key press matches, in dispatch order (not only the first). */
export function matchingPageActions(event: KeyState, shortcuts: Shortcuts): PageKeyAction[] {
  return pageKeyOrder.filter((action) => matchesShortcut(event, shortcuts[action]));
}

function comboText(mod: string, key: string): string {
  return (mod ? `${mod}+${key}` : key).toLowerCase();
}

/** The label of another action that already has this combination, or null. */
export function conflictingLabel(shortcuts: Shortcuts, action: ShortcutAction, mod: string, key: string): string | null {
  const wanted = comboText(mod, key);
  for (const other of shortcutActions) {
    if (other === action) continue;
    if (comboText(shortcuts[other].mod, shortcuts[other].key) === wanted) return shortcuts[other].label;
  }
  return null;
}

export function conflictMessage(mod: string, key: string, label: string): string {
  return `${formatShortcut(mod, key)} is already used by "${label}". Pick a different combo.`;
}

export function blockedMessage(mod: string, key: string): string {
  return `${formatShortcut(mod, key)} is blocked by your OS or another app. Try a different combo.`;
}
