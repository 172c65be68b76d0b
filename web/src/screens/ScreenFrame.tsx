// The frame every screen shares: a full-height column with the global style
// sheet first and a header bar whose left group moves the window.
import type { ComponentChildren } from 'preact';
import { useTheme } from '../state/theme';
import { GlobalStyle, MONO, SANS } from '../ui/globalStyle';
import { LOOPING_MOTION, SPIN } from '../ui/motion';
import { WindowControls } from '../ui/windowControls';

/** The attribute the shell turns into window dragging (press) and maximising (double click). */
export const DRAG_REGION = { 'data-ostrel-drag-region': '' };

export function ScreenFrame({ children }: { children: ComponentChildren }) {
  const { c, s, isDark } = useTheme();
  return (
    <div
      onContextMenu={(event) => event.preventDefault()}
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        fontFamily: SANS,
        background: s.bg,
        color: c.t1,
        // Form controls the page does not colour itself (check boxes, sliders,
        // the drop-down menus) take the theme's light or dark form.
        colorScheme: isDark ? 'dark' : 'light',
        overflow: 'hidden',
      }}
    >
      <GlobalStyle />
      {children}
    </div>
  );
}

/** The header bar: the left group (dragging the window) and, at the right end, `right` then the window buttons. */
export function HeaderBar({ left, right, demo }: { left: ComponentChildren; right?: ComponentChildren; demo?: string }) {
  const { s } = useTheme();
  return (
    <div
      {...DRAG_REGION}
      data-demo={demo}
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        padding: '10px 14px',
        borderBottom: `1px solid ${s.border}`,
        background: s.panel,
        backdropFilter: 'blur(12px)',
        WebkitBackdropFilter: 'blur(12px)',
        flexShrink: 0,
      }}
    >
      <div {...DRAG_REGION} style={{ display: 'flex', alignItems: 'center', gap: '10px', minWidth: 0 }}>
        {left}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: '4px' }}>
        {right}
        <WindowControls />
      </div>
    </div>
  );
}

/** The header of the start-up screens: the logo, the product name and a subtitle. */
export function StartupHeader({ subtitle, right }: { subtitle: string; right?: ComponentChildren }) {
  const { c } = useTheme();
  return (
    <HeaderBar
      left={
        <>
          <img
            {...DRAG_REGION}
            src="/ostrel-icon.png"
            alt=""
            width={28}
            height={28}
            draggable={false}
            style={{ width: '28px', height: '28px', borderRadius: '4px' }}
          />
          <div {...DRAG_REGION} style={{ display: 'flex', flexDirection: 'column' }}>
            <span {...DRAG_REGION} style={{ fontSize: '14px', fontWeight: 600, color: c.t1 }}>
              Ostrel
            </span>
            <span {...DRAG_REGION} style={{ fontSize: '10px', fontFamily: MONO, color: c.t3 }}>
              {subtitle}
            </span>
          </div>
        </>
      }
      right={right}
    />
  );
}

export function Spinner({ size }: { size: number }) {
  const { c, s } = useTheme();
  return (
    <div
      role="progressbar"
      {...LOOPING_MOTION}
      style={{
        width: `${size}px`,
        height: `${size}px`,
        borderRadius: '50%',
        border: `${size >= 32 ? 3 : 2}px solid ${s.border}`,
        borderTopColor: c.acc,
        animation: SPIN,
      }}
    />
  );
}

/** The centred middle of a start-up screen. */
export function CentredContent({ children }: { children: ComponentChildren }) {
  return (
    <div
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        padding: '20px',
        gap: '10px',
        textAlign: 'center',
        overflow: 'auto',
      }}
    >
      {children}
    </div>
  );
}

/** A one-line notice box: a red error or an amber warning. */
export function Notice({ kind, children }: { kind: 'error' | 'warning'; children: ComponentChildren }) {
  const { c } = useTheme();
  const colour = kind === 'error' ? c.red : c.amb;
  return (
    <div
      role={kind === 'error' ? 'alert' : 'status'}
      style={{
        fontSize: '11px',
        color: colour,
        background: kind === 'error' ? c.redG : `${c.amb}1f`,
        border: `1px solid ${colour}40`,
        borderRadius: '6px',
        padding: '7px 10px',
      }}
    >
      {children}
    </div>
  );
}
