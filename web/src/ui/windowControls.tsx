// The title-bar buttons of the frameless window: minimise, maximise/restore
// and close (which signs out first: the tokens leave this computer before the
// window goes, and the server gets a short while to hear of it).
import { useState } from 'preact/hooks';
import { invokeCommand } from '../native';
import { startSignOut } from '../screens/signOut';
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

/** The longest the close waits for the server to hear of the sign-out. */
export const CLOSE_SIGN_OUT_WAIT_MS = 2000;

let closing = false;

/**
 * Tells the shell that the window is closing, before the sign-out begins:
 * from then on a later launch of the program opens a window of its own
 * instead of handing over to this one.
 */
function announceClose(): void {
  if (!invokeCommand) return;
  try {
    invokeCommand('plugin:event|emit', { event: 'window-closing', payload: null }).catch(() => {});
  } catch {
    // The close goes on without it.
  }
}

function closeNow(): void {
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

/** Signs out and closes the window; a second call does nothing. */
export function closeWindow(): void {
  if (closing) return;
  closing = true;
  announceClose();
  const { forgotten, done } = startSignOut();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waited = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, CLOSE_SIGN_OUT_WAIT_MS);
  });
  // Forgetting the tokens is local and takes moments; the server gets the rest of the wait.
  void Promise.race([forgotten.then(() => done), waited]).then(() => {
    clearTimeout(timer);
    closeNow();
  });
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
