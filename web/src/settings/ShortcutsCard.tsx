// The Keyboard Shortcuts card: every action's combination, changed by
// pressing a new one.
import { useEffect, useRef } from 'preact/hooks';
import type { TargetedKeyboardEvent } from 'preact';
import { captureKeyPress, formatShortcut, shortcutActions, useShortcutStore } from '../state/shortcuts';
import type { ShortcutAction } from '../state/shortcuts';
import { useTheme } from '../state/theme';
import { Card } from './Card';
import { registerNewCombination, resetShortcuts } from '../shortcuts/shortcutEditor';

export function ShortcutsCard() {
  const { c, s, f } = useTheme();
  const shortcuts = useShortcutStore((st) => st.shortcuts);
  const capturingAction = useShortcutStore((st) => st.capturingAction);
  const shortcutError = useShortcutStore((st) => st.shortcutError);
  return (
    <Card
      demo="demo-shortcuts"
      icon="keyboard"
      title=" Keyboard Shortcuts"
      help="GLOBAL shortcuts work even when Ostrel isn't focused. Others only work while the window is active. Click a key below to change it."
    >
      {shortcutError !== '' && (
        <div role="alert" style={{ fontSize: '10px', color: c.red, background: c.redG, borderRadius: '6px', padding: '5px 8px', marginTop: '6px' }}>
          {shortcutError}
        </div>
      )}
      {shortcutActions.map((action) => {
        const entry = shortcuts[action];
        const capturing = capturingAction === action;
        return (
          <div key={action} data-shortcut={action} style={{ marginTop: '8px' }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: '8px' }}>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ fontSize: '11px', color: c.t1 }}>
                  {entry.label}
                  {entry.scope === 'global' && <span style={{ marginLeft: '6px', fontSize: '8px', fontWeight: 700, color: c.amb }}>GLOBAL</span>}
                </div>
                <div style={{ fontSize: '9px', color: c.t3 }}>{entry.desc}</div>
              </div>
              <button
                type="button"
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => {
                  const store = useShortcutStore.getState();
                  store.setCapturingAction(store.capturingAction === action ? null : action);
                  store.setShortcutError('');
                }}
                style={{
                  padding: '4px 8px',
                  fontSize: '10px',
                  borderRadius: '5px',
                  border: `1px solid ${capturing ? c.acc : s.border}`,
                  background: capturing ? f.indigo : s.btnBg,
                  color: capturing ? '#fff' : c.t1,
                  whiteSpace: 'nowrap',
                }}
              >
                {capturing ? 'Press keys...' : formatShortcut(entry.mod, entry.key)}
              </button>
            </div>
            {capturing && <CaptureStrip action={action} />}
          </div>
        );
      })}
      <div style={{ fontSize: '9px', color: c.t3, lineHeight: 1.5, marginTop: '10px' }}>
        Click any shortcut to change it. Global shortcuts work even when Ostrel is not focused.
      </div>
      <button
        type="button"
        onClick={resetShortcuts}
        style={{ marginTop: '6px', padding: '5px 10px', fontSize: '10px', borderRadius: '5px', border: `1px solid ${s.border}`, background: s.btnBg, color: c.t2 }}
      >
        Reset defaults
      </button>
    </Card>
  );
}

function CaptureStrip({ action }: { action: ShortcutAction }) {
  const { c } = useTheme();
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => strip.current?.focus(), []);
  const onKeyDown = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    const combination = captureKeyPress(event);
    if (combination) void registerNewCombination(action, combination.mod, combination.key);
  };
  return (
    <div
      ref={strip}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onBlur={() => {
        useShortcutStore.getState().setCapturingAction(null);
        useShortcutStore.getState().setShortcutError('');
      }}
      style={{ marginTop: '4px', padding: '6px', fontSize: '10px', textAlign: 'center', color: c.acc, border: `1px dashed ${c.acc}`, borderRadius: '5px' }}
    >
      Press any key combination...
    </div>
  );
}
