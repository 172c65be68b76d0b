// A "?" after a label that shows a short help text while the pointer is on it.
import { useState } from 'preact/hooks';
import { createPortal } from 'preact/compat';
import { useTheme } from '../state/theme';
import { SANS } from './globalStyle';
import { TOOLTIP_WIDTH, tooltipPosition } from './tooltipPlacement';

export function HelpTooltip({ text }: { text: string }) {
  const { c, s } = useTheme();
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  return (
    <>
      <span
        onMouseEnter={(event) => {
          const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
          setPosition(tooltipPosition(rect, text, window.innerWidth));
        }}
        onMouseLeave={() => setPosition(null)}
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
          width: '13px',
          height: '13px',
          marginLeft: '3px',
          borderRadius: '50%',
          border: `1px solid ${c.t2}`,
          color: c.t2,
          opacity: 0.5,
          fontSize: '9px',
          lineHeight: 1,
          verticalAlign: 'middle',
        }}
      >
        ?
      </span>
      {position &&
        createPortal(
          <div
            role="tooltip"
            style={{
              position: 'fixed',
              left: `${position.left}px`,
              top: `${position.top}px`,
              width: `${TOOLTIP_WIDTH}px`,
              zIndex: 9998,
              background: s.card,
              border: `1px solid ${s.border}`,
              borderRadius: '6px',
              padding: '6px 8px',
              fontSize: '10px',
              color: c.t2,
              lineHeight: 1.5,
              fontFamily: SANS,
              boxShadow: '0 4px 16px rgba(0,0,0,0.25)',
              backdropFilter: 'blur(10px)',
              WebkitBackdropFilter: 'blur(10px)',
              pointerEvents: 'none',
            }}
          >
            {text}
          </div>,
          document.body,
        )}
    </>
  );
}
