// The page's keyboard shortcuts: the global show/hide shortcut registered with
// the shell at page start, and the key handler for the page's own actions.
import { useEffect } from 'preact/hooks';
import { askQuestion, focusAskBox } from '../answers/ask';
import { useAnswersStore } from '../answers/answersStore';
import { invokeCommand } from '../native';
import { useStartupStore } from '../screens/startupStore';
import { startSession, stopSession } from '../session/sessionOps';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { useShortcutStore } from '../state/shortcuts';
import { toggledOpacity, useThemeStore } from '../state/theme';
import { minimizeWindow } from '../ui/windowControls';
import { matchingPageActions } from './shortcutRules';
import type { PageKeyAction } from './shortcutRules';

export const TOGGLE_SESSION_EVENT = 'ostrel-toggle-session';

/** Whether the page's own shortcuts are off right now. */
function keysOff(): boolean {
  const startup = useStartupStore.getState();
  return (
    useShortcutStore.getState().capturingAction !== null ||
    startup.needsShortcutSetup ||
    startup.micPermission !== 'granted' ||
    !useClientStore.getState().isLoggedIn ||
    usePageStore.getState().tourActive
  );
}

function runAction(action: PageKeyAction, event: KeyboardEvent): void {
  const sessionActive = useClientStore.getState().sessionActive;
  switch (action) {
    case 'focusAsk':
      event.preventDefault();
      if (sessionActive) focusAskBox();
      break;
    case 'minimize':
      event.preventDefault();
      minimizeWindow();
      break;
    case 'toggleOpacity': {
      event.preventDefault();
      const theme = useThemeStore.getState();
      theme.setOpacity(toggledOpacity(theme.opacity, 0.15));
      break;
    }
    case 'toggleSession':
      event.preventDefault();
      document.dispatchEvent(new CustomEvent(TOGGLE_SESSION_EVENT));
      break;
    case 'submitQuestion':
      if (sessionActive && useAnswersStore.getState().question.trim() !== '') {
        event.preventDefault();
        void askQuestion();
      }
      break;
  }
}

export function handlePageKey(event: KeyboardEvent): void {
  if (keysOff()) return;
  for (const action of matchingPageActions(event, useShortcutStore.getState().shortcuts)) runAction(action, event);
}

function toggleSession(): void {
  if (useClientStore.getState().sessionActive) void stopSession();
  else void startSession();
}

/** The key handler and the Start/Stop listener, for the life of the root component. */
export function usePageKeys(): void {
  useEffect(() => {
    document.addEventListener('keydown', handlePageKey);
    document.addEventListener(TOGGLE_SESSION_EVENT, toggleSession);
    return () => {
      document.removeEventListener('keydown', handlePageKey);
      document.removeEventListener(TOGGLE_SESSION_EVENT, toggleSession);
    };
  }, []);
}

/** Inside the shell, the stored global shortcut is registered once at page start. */
export function useStoredShortcutRegistration(): void {
  useEffect(() => {
    if (!invokeCommand || useStartupStore.getState().needsShortcutSetup) return;
    const { mod, key } = useShortcutStore.getState().shortcuts.toggleWindow;
    invokeCommand<boolean>('try_register_shortcut', { modifiers: mod, key }).then(
      (registered) => {
        if (registered === false) console.warn('[shortcuts] Global shortcut blocked:', `${mod}+${key}`);
      },
      () => {},
    );
  }, []);
}
