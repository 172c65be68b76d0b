// The window-opacity control: an icon that switches between solid and
// see-through, and a slider from 10 to 100.
import { toggledOpacity, useTheme, useThemeStore } from '../state/theme';

export function OpacityControl() {
  const { c } = useTheme();
  const opacity = useThemeStore((s) => s.opacity);
  const setOpacity = useThemeStore((s) => s.setOpacity);
  const low = opacity < 0.5;
  return (
    <div data-demo="demo-opacity" style={{ display: 'flex', alignItems: 'center', gap: '4px' }}>
      <button
        type="button"
        aria-label="Opacity"
        onClick={() => setOpacity(toggledOpacity(opacity, 0.2))}
        style={{
          background: 'transparent',
          border: 'none',
          color: low ? c.acc : '#888',
          fontSize: '11px',
          width: '18px',
          padding: 0,
          lineHeight: 1,
        }}
      >
        {low ? '👁' : '●'}
      </button>
      <input
        type="range"
        min={10}
        max={100}
        value={Math.round(opacity * 100)}
        aria-label="Window opacity"
        onInput={(event) => setOpacity(Number((event.currentTarget as HTMLInputElement).value) / 100)}
        style={{ width: '60px', accentColor: c.acc }}
      />
    </div>
  );
}
