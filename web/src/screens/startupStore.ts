// Start-up state of the root component: the connection check, the first-time
// shortcut setup, the microphone permission and the session restore.
import { create } from 'zustand';
import { readLocal } from '../state/storage';

export type MicPermission = 'unknown' | 'checking' | 'denied' | 'granted';

export interface StartupState {
  connected: boolean;
  slowStart: boolean;
  waitSeconds: number;
  needsShortcutSetup: boolean;
  micPermission: MicPermission;
  restoreAttempted: boolean;
  restoreDone: boolean;
  /** Why the sign-in screen is shown, in one line ("" when the user simply is not signed in). */
  signInReason: string;
  set(patch: Partial<Omit<StartupState, 'set'>>): void;
}

export function initialStartupState() {
  return {
    connected: false,
    slowStart: false,
    waitSeconds: 0,
    needsShortcutSetup: readLocal('ostrel_shortcuts') === null,
    micPermission: (readLocal('ostrel_mic_granted') === 'true' ? 'granted' : 'unknown') as MicPermission,
    restoreAttempted: false,
    restoreDone: false,
    signInReason: '',
  };
}

export const useStartupStore = create<StartupState>()((set) => ({
  ...initialStartupState(),
  set: (patch) => set(patch),
}));
