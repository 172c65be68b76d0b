// The first-time setup's capture of the global show/hide shortcut.
import { invokeCommand } from '../native';
import { captureKeyPress, formatShortcut, useShortcutStore, type KeyState } from '../state/shortcuts';
import { readLocal, writeLocal } from '../state/storage';
import { useStartupStore } from './startupStore';

export function shortcutRegistered(): boolean {
  return readLocal('ostrel_shortcut_registered') !== null;
}

function keepToggleWindow(mod: string, key: string): void {
  const store = useShortcutStore.getState();
  store.saveShortcuts({ ...store.shortcuts, toggleWindow: { ...store.shortcuts.toggleWindow, mod, key } });
  store.setCapturingAction(null);
  store.setShortcutError('');
  writeLocal('ostrel_shortcut_registered', '1');
}

/**
 * A key press in the capture box: registers the combination natively (inside
 * the shell) and keeps it when the system accepts it. Answers whether the
 * shortcut is now set.
 */
export async function setupKeyPress(event: KeyState & { preventDefault(): void; stopPropagation(): void }): Promise<boolean> {
  const combo = captureKeyPress(event);
  if (!combo) return false;
  const { mod, key } = combo;
  const store = useShortcutStore.getState();
  store.setShortcutError('');
  if (!invokeCommand) {
    keepToggleWindow(mod, key);
    return true;
  }
  try {
    const registered = await invokeCommand<boolean>('try_register_shortcut', { modifiers: mod, key });
    if (registered === true) {
      keepToggleWindow(mod, key);
      return true;
    }
    store.setShortcutError(`${formatShortcut(mod, key)} is blocked by your OS or another app. Try a different combination.`);
  } catch {
    store.setShortcutError('Could not register shortcut. Try a different combination.');
  }
  return false;
}

/** Continue: keeps the whole record and leaves the setup. */
export function finishShortcutSetup(): void {
  writeLocal('ostrel_shortcuts', JSON.stringify(useShortcutStore.getState().shortcuts));
  useStartupStore.getState().set({ needsShortcutSetup: false });
}
