// The Appearance card: system, light or dark theme.
import { useTheme, useThemeStore } from '../state/theme';
import type { ThemeMode } from '../state/theme';
import { Icon } from '../ui/icons';
import { Card } from './Card';
import { choiceColours } from '../ui/styles';

const modes: { mode: ThemeMode; label: string; icon: string }[] = [
  { mode: 'system', label: 'System', icon: 'monitor' },
  { mode: 'light', label: 'Light', icon: 'sun' },
  { mode: 'dark', label: 'Dark', icon: 'moon' },
];

export function AppearanceCard() {
  const { c, s, isDark } = useTheme();
  const themeMode = useThemeStore((st) => st.themeMode);
  return (
    <Card demo="demo-appearance" icon={isDark ? 'moon' : 'sun'} title=" Appearance">
      <div style={{ display: 'flex', gap: '6px', marginTop: '8px' }}>
        {modes.map(({ mode, label, icon }) => {
          const selected = mode === themeMode;
          return (
            <button
              key={mode}
              type="button"
              aria-pressed={selected}
              onClick={() => useThemeStore.getState().setThemeMode(mode)}
              style={{
                flex: 1,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                gap: '4px',
                padding: '6px',
                fontSize: '11px',
                borderRadius: '6px',
                ...choiceColours({ c, s }, selected),
              }}
            >
              <Icon name={icon} size={12} />
              {label}
            </button>
          );
        })}
      </div>
    </Card>
  );
}
