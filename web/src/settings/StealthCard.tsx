// The Stealth Mode card and its switch.
import { useState } from 'preact/hooks';
import { inShell } from '../native';
import { usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { Card } from './Card';
import { setStealthOn, useStealthStore } from './stealthStore';

export function StealthCard() {
  const { c, s } = useTheme();
  const stealthOn = useStealthStore((st) => st.stealthOn);
  const tourActive = usePageStore((st) => st.tourActive);
  const [dimmed, setDimmed] = useState(false);
  const on = stealthOn && !tourActive;
  const toggle = () => {
    if (usePageStore.getState().tourActive) return;
    setStealthOn(!useStealthStore.getState().stealthOn);
    setDimmed(true);
    setTimeout(() => setDimmed(false), 400);
  };
  return (
    <Card
      demo="demo-stealth"
      icon="shield"
      title=" Stealth Mode "
      right={
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label="Stealth mode"
          onClick={toggle}
          style={{
            position: 'relative',
            flexShrink: 0,
            width: '34px',
            height: '18px',
            borderRadius: '9px',
            border: 'none',
            background: on ? c.acc : s.border,
            opacity: dimmed ? 0.6 : 1,
            transition: 'background 0.15s',
          }}
        >
          <span
            style={{
              position: 'absolute',
              top: '2px',
              left: on ? '18px' : '2px',
              width: '14px',
              height: '14px',
              borderRadius: '50%',
              background: '#fff',
              transition: 'left 0.15s',
            }}
          />
        </button>
      }
    >
      <div style={{ fontSize: '10px', color: c.t2, lineHeight: 1.5, marginTop: '6px' }}>
        Hides Ostrel from screen recordings and shares. When on: no taskbar icon, always-on-top, not resizable, and Alt+Tab won't show Ostrel.
      </div>
      {!inShell && <div style={{ fontSize: '10px', color: c.amb, marginTop: '6px' }}>⚠ Stealth mode only applies in the desktop app.</div>}
    </Card>
  );
}
