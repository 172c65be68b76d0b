// Which screen the root component shows: the first whose condition holds.
export type Screen = 'connecting' | 'shortcutSetup' | 'microphone' | 'restoring' | 'signIn' | 'main';

export interface ScreenInputs {
  connected: boolean;
  slowStart: boolean;
  needsShortcutSetup: boolean;
  micPermission: 'unknown' | 'checking' | 'denied' | 'granted';
  isLoggedIn: boolean;
  tourActive: boolean;
  restoreDone: boolean;
}

export function screenOrder(s: ScreenInputs): Screen {
  if (!s.connected && s.slowStart) return 'connecting';
  if (s.needsShortcutSetup) return 'shortcutSetup';
  if (s.micPermission !== 'granted') return 'microphone';
  if (!s.isLoggedIn && !s.tourActive && !s.restoreDone) return 'restoring';
  if (!s.isLoggedIn && !s.tourActive) return 'signIn';
  return 'main';
}
