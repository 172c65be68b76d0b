// The root component: starts the page's effects in their fixed order and
// shows exactly one screen.
import { useClientStore } from './state/clientStore';
import { usePageStore } from './state/pageStore';
import { useStartupStore } from './screens/startupStore';
import { screenOrder } from './screens/screenOrder';
import { useConnectionCheck, useMicPermissionCheck, useSessionRestore } from './screens/useStartupEffects';
import { usePageKeys, useStoredShortcutRegistration } from './shortcuts/usePageShortcuts';
import { useDownloadReports, useDownloadsPath, useSavedSignInEffects } from './saved/useSavedEffects';
import { usePipelineEvents, useSessionSignInEffects, useSessionTimers, useUnloadRequest } from './session/useSessionEffects';
import { useStealthSetting } from './settings/useSettingsEffects';
import { StartupScreen } from './screens/StartupScreens';
import { useSignInExpiry } from './screens/signInExpiry';
import { MainScreen } from './screens/MainScreen';

export function App() {
  useMicPermissionCheck();
  usePageKeys();
  useConnectionCheck();
  useSessionRestore();
  useDownloadsPath();
  useDownloadReports();
  useStoredShortcutRegistration();
  usePipelineEvents();
  useSessionSignInEffects();
  useSavedSignInEffects();
  useStealthSetting();
  useUnloadRequest();
  useSessionTimers();
  useSignInExpiry();

  const isLoggedIn = useClientStore((s) => s.isLoggedIn);
  const tourActive = usePageStore((s) => s.tourActive);
  const startup = useStartupStore();
  const screen = screenOrder({ ...startup, isLoggedIn, tourActive });
  return screen === 'main' ? <MainScreen /> : <StartupScreen screen={screen} />;
}
