// The title-bar buttons of the frameless window: minimise, maximise/restore
// and close (which signs the server session out without waiting).
import { useState } from 'preact/hooks';
import { invokeCommand } from '../native';
import { signOut } from '../screens/signOut';
import { useTheme } from '../state/theme';

function windowCommand(command: 'minimize' | 'toggle_maximize' | 'close'): Promise<unknown> {
  if (!invokeCommand) return Promise.reject(new Error('No desktop shell'));
  return invokeCommand(`plugin:window|${command}`, { label: 'overlay' });
}

export function minimizeWindow(): void {
  windowCommand('minimize').catch(() => {});
}

export function toggleMaximizeWindow(): void {
  windowCommand('toggle_maximize').catch(() => {});
}

let closing = false;

/** Starts the sign-out and closes the window; a second call does nothing. */
export function closeWindow(): void {
  if (closing) return;
  closing = true;
  signOut().catch(() => {});
  if (!invokeCommand) {
    window.close();
    return;
  }
  try {
    invokeCommand('plugin:window|close', { label: 'overlay' }).catch(() => {});
  } catch {
    window.close();
  }
}

type Kind = 'minimize' | 'maximize' | 'close';

const buttons: { kind: Kind; glyph: string; fontSize: number; title: string; action: () => void }[] = [
  { kind: 'minimize', glyph: '—', fontSize: 15, title: 'Minimize', action: minimizeWindow },
  { kind: 'maximize', glyph: '□', fontSize: 12, title: 'Maximize', action: toggleMaximizeWindow },
  { kind: 'close', glyph: '×', fontSize: 15, title: 'Close', action: closeWindow },
];

export function WindowControls() {
  const { c } = useTheme();
  const [hovered, setHovered] = useState<Kind | null>(null);
  return (
    <div data-demo="demo-window-controls" style={{ display: 'flex', gap: '1px', alignItems: 'center' }}>
      {buttons.map((b) => {
        const hover = hovered === b.kind;
        const background = !hover ? 'transparent' : b.kind === 'close' ? '#e81123' : `${c.t3}26`;
        return (
          <button
            key={b.kind}
            type="button"
            aria-label={b.title}
            onClick={b.action}
            onMouseEnter={() => setHovered(b.kind)}
            onMouseLeave={() => setHovered(null)}
            style={{
              width: '32px',
              height: '28px',
              border: 'none',
              borderRadius: '4px',
              background,
              color: hover && b.kind === 'close' ? '#fff' : c.t2,
              fontSize: `${b.fontSize}px`,
              lineHeight: 1,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              transition: 'background 0.12s',
            }}
          >
            {b.glyph}
          </button>
        );
      })}
    </div>
  );
}
