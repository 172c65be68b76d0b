// The Settings tab: every choice that outlives a session.
import { useTheme } from '../state/theme';
import { Icon } from '../ui/icons';
import { AboutCard } from './AboutCard';
import { AppearanceCard } from './AppearanceCard';
import { AudioModeCard } from './AudioModeCard';
import { ByokPanel } from './ByokPanel';
import { ShortcutsCard } from './ShortcutsCard';
import { SignOutButton } from './SignOutButton';
import { StealthCard } from './StealthCard';

export function SettingsTab() {
  const { c } = useTheme();
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingTop: '8px' }}>
      <div style={{ display: 'flex', alignItems: 'center', fontSize: '13px', fontWeight: 600, color: c.t1, marginBottom: '8px' }}>
        <Icon name="settings" /> Settings
      </div>
      <AudioModeCard />
      <StealthCard />
      <ByokPanel />
      <ShortcutsCard />
      <AppearanceCard />
      <AboutCard />
      <SignOutButton />
    </div>
  );
}
