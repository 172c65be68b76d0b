// The first-time setup of the global show/hide shortcut.
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatShortcut, useShortcutStore } from '../state/shortcuts';
import { useTheme } from '../state/theme';
import { MONO } from '../ui/globalStyle';
import { Notice, ScreenFrame, StartupHeader } from './ScreenFrame';
import { finishShortcutSetup, setupKeyPress, shortcutRegistered } from './shortcutSetup';
import { accentColours } from '../ui/styles';

export function ShortcutSetupScreen() {
  const { c, s, f } = useTheme();
  const toggleWindow = useShortcutStore((st) => st.shortcuts.toggleWindow);
  const capturingAction = useShortcutStore((st) => st.capturingAction);
  const shortcutError = useShortcutStore((st) => st.shortcutError);
  const [registered, setRegistered] = useState(shortcutRegistered);
  const box = useRef<HTMLDivElement>(null);
  const capturing = capturingAction === '_setup';
  const shown = formatShortcut(toggleWindow.mod, toggleWindow.key);

  useEffect(() => {
    if (capturing) box.current?.focus();
  }, [capturing]);

  return (
    <ScreenFrame>
      <StartupHeader subtitle="First-time setup" />
      <div style={{ flex: 1, overflow: 'auto', padding: '24px 20px', display: 'flex', flexDirection: 'column', gap: '12px' }}>
        <div style={{ fontSize: '17px', fontWeight: 700, color: c.t1 }}>Set your keyboard shortcut</div>
        <div style={{ fontSize: '12px', color: c.t2, lineHeight: 1.6 }}>
          Ostrel uses a <b>global shortcut</b> to show and hide the window — it works even when Ostrel isn't focused. Click the box
          below and press a key combination (e.g. Ctrl+Shift+X).
        </div>
        {shortcutError && <Notice kind="error">{shortcutError}</Notice>}
        <div style={{ fontSize: '10px', fontFamily: MONO, color: c.t3, letterSpacing: '0.5px' }}>Toggle Window Shortcut</div>
        <div
          ref={box}
          tabIndex={0}
          role="button"
          onClick={() => {
            const store = useShortcutStore.getState();
            store.setCapturingAction('_setup');
            store.setShortcutError('');
            box.current?.focus();
          }}
          onBlur={() => {
            if (useShortcutStore.getState().capturingAction === '_setup') useShortcutStore.getState().setCapturingAction(null);
          }}
          onKeyDown={(event) => {
            if (useShortcutStore.getState().capturingAction !== '_setup') return;
            void setupKeyPress(event).then((done) => done && setRegistered(true));
          }}
          style={{
            padding: '14px',
            borderRadius: '8px',
            fontFamily: MONO,
            fontSize: '14px',
            fontWeight: 600,
            textAlign: 'center',
            border: `1px solid ${capturing ? c.acc : s.border}`,
            background: capturing ? c.accG : s.inputBg,
            color: capturing ? c.amb : registered ? c.grn : c.t2,
          }}
        >
          {capturing ? 'Press any key combination...' : registered ? `✓ ${shown}` : 'Click here to set your shortcut'}
        </div>
        {registered ? (
          <div style={{ fontSize: '11px', color: c.grn }}>
            {`✓ Shortcut registered successfully! Press ${shown} anytime to show/hide Ostrel.`}
          </div>
        ) : (
          !capturing && (
            <div style={{ fontSize: '11px', color: c.amb }}>
              You must set a shortcut before continuing. Click the box above and press a key combination.
            </div>
          )
        )}
        <div style={{ fontSize: '11px', color: c.t3 }}>You can change this later in Settings.</div>
        <button
          type="button"
          disabled={!registered}
          onClick={finishShortcutSetup}
          style={{
            marginTop: '4px',
            padding: '10px',
            borderRadius: '8px',
            fontSize: '13px',
            fontWeight: 600,
            ...accentColours({ f }),
            opacity: registered ? 1 : 0.4,
          }}
        >
          Continue →
        </button>
      </div>
    </ScreenFrame>
  );
}
