// The start-up screens, shown before the main screen in the order of the screen rule.
import { useTheme } from '../state/theme';
import { MONO } from '../ui/globalStyle';
import { connectingHint } from './connectionCheck';
import { MicrophoneScreen } from './MicrophoneScreen';
import type { Screen } from './screenOrder';
import { CentredContent, ScreenFrame, Spinner, StartupHeader } from './ScreenFrame';
import { ShortcutSetupScreen } from './ShortcutSetupScreen';
import { SignInScreen } from './SignInScreen';
import { useStartupStore } from './startupStore';

function ConnectingScreen() {
  const { c } = useTheme();
  const waitSeconds = useStartupStore((s) => s.waitSeconds);
  return (
    <ScreenFrame>
      <StartupHeader subtitle="Starting up..." />
      <CentredContent>
        <Spinner size={32} />
        <div style={{ fontSize: '15px', fontWeight: 600, color: c.t1, marginTop: '6px' }}>Connecting to server...</div>
        <div style={{ fontSize: '12px', color: c.t2, lineHeight: 1.6, maxWidth: '280px' }}>{connectingHint(waitSeconds)}</div>
        <div style={{ fontSize: '11px', fontFamily: MONO, color: c.t3 }}>{`${waitSeconds}s`}</div>
      </CentredContent>
    </ScreenFrame>
  );
}

function RestoringScreen() {
  return (
    <ScreenFrame>
      <StartupHeader subtitle="Restoring session..." />
      <CentredContent>
        <Spinner size={24} />
      </CentredContent>
    </ScreenFrame>
  );
}

export function StartupScreen({ screen }: { screen: Exclude<Screen, 'main'> }) {
  switch (screen) {
    case 'connecting':
      return <ConnectingScreen />;
    case 'shortcutSetup':
      return <ShortcutSetupScreen />;
    case 'microphone':
      return <MicrophoneScreen />;
    case 'restoring':
      return <RestoringScreen />;
    case 'signIn':
      return <SignInScreen />;
  }
}
