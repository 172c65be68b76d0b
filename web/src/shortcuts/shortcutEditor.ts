// Changing a shortcut in the Settings editor, and going back to the defaults.
import { invokeCommand } from '../native';
import { defaultShortcuts, useShortcutStore } from '../state/shortcuts';
import type { ShortcutAction } from '../state/shortcuts';
import { blockedMessage, conflictMessage, conflictingLabel } from './shortcutRules';

/**
 * Takes a new combination for an action: refused while another action has
 * it; a global one inside the shell is registered first. Answers whether the
 * capture ends.
 */
export async function registerNewCombination(action: ShortcutAction, mod: string, key: string): Promise<boolean> {
  const store = useShortcutStore.getState();
  const label = conflictingLabel(store.shortcuts, action, mod, key);
  if (label !== null) {
    store.setShortcutError(conflictMessage(mod, key, label));
    return false;
  }
  store.setShortcutError('');
  if (store.shortcuts[action].scope === 'global' && invokeCommand) {
    try {
      const registered = await invokeCommand<boolean>('try_register_shortcut', { modifiers: mod, key });
      if (registered !== true) {
        useShortcutStore.getState().setShortcutError(blockedMessage(mod, key));
        return false;
      }
    } catch {
      // A key the shell cannot map: the new combination is kept without a message.
    }
  }
  const current = useShortcutStore.getState();
  current.saveShortcuts({ ...current.shortcuts, [action]: { ...current.shortcuts[action], mod, key } });
  current.setCapturingAction(null);
  return true;
}

export function resetShortcuts(): void {
  const store = useShortcutStore.getState();
  store.saveShortcuts(defaultShortcuts);
  store.setShortcutError('');
  store.setCapturingAction(null);
  if (invokeCommand) invokeCommand('try_register_shortcut', { modifiers: 'Ctrl+Shift', key: 'X' }).catch(() => {});
}
