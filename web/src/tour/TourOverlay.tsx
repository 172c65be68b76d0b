// The guided tour's overlay: the highlighted target and the step card.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useClientStore } from '../state/clientStore';
import { useTheme } from '../state/theme';
import { SANS } from '../ui/globalStyle';
import { CARD_DEFAULT_HEIGHT, CARD_WIDTH, cardPosition, highlightBox, intersect, roundedDiffers, scrollAlignment } from './tourLayout';
import type { Box } from './tourLayout';
import { endTour, nextTourStep, previousTourStep, useTourStore } from './tourStore';
import { tourStepText, tourSteps } from './tourSteps';
import type { TourStep } from './tourSteps';

function findTarget(target: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-demo="${target}"]`);
}

function scrollsVertically(el: HTMLElement): boolean {
  const overflow = getComputedStyle(el).overflowY;
  return (overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight;
}

/** Brings the target into view in its nearest vertically scrolling ancestor, without animation. */
export function scrollTargetIntoView(el: HTMLElement): void {
  let parent = el.parentElement;
  while (parent && !scrollsVertically(parent)) parent = parent.parentElement;
  const viewHeight = parent ? parent.clientHeight : window.innerHeight;
  el.scrollIntoView({ block: scrollAlignment(el.getBoundingClientRect().height, viewHeight), behavior: 'instant' });
}

/** The target's rectangle clipped by every ancestor that clips its content; null when nothing is left. */
export function visibleRect(el: HTMLElement): Box | null {
  const r = el.getBoundingClientRect();
  let box: Box | null = { left: r.left, top: r.top, width: r.width, height: r.height };
  for (let a = el.parentElement; a && a !== document.body && box; a = a.parentElement) {
    const style = getComputedStyle(a);
    const clips = [style.overflow, style.overflowX, style.overflowY].some((value) => value !== '' && value !== 'visible');
    if (!clips) continue;
    const ar = a.getBoundingClientRect();
    box = intersect(box, { left: ar.left, top: ar.top, width: ar.width, height: ar.height });
  }
  return box;
}

export interface TourOverlayProps {
  step: number;
  total: number;
  stepData: TourStep;
  onNext(): void;
  onBack(): void;
  onExit(): void;
}

export function TourOverlay({ step, total, stepData, onNext, onBack, onExit }: TourOverlayProps) {
  const { c } = useTheme();
  const isLoggedIn = useClientStore((s) => s.isLoggedIn);
  const [rect, setRect] = useState<Box | null>(null);
  const [win, setWin] = useState({ w: window.innerWidth, h: window.innerHeight });
  const [cardH, setCardH] = useState(CARD_DEFAULT_HEIGHT);
  const card = useRef<HTMLDivElement>(null);
  const rectRef = useRef<Box | null>(null);
  const text = tourStepText(stepData, step, isLoggedIn);

  useEffect(() => {
    const el = findTarget(stepData.target);
    if (el) scrollTargetIntoView(el);
  }, [stepData.target]);

  useEffect(() => {
    let frame = 0;
    const measure = () => {
      const el = findTarget(stepData.target);
      const next = el ? visibleRect(el) : null;
      if (roundedDiffers(rectRef.current, next)) {
        rectRef.current = next;
        setRect(next);
      }
      setWin((w) => (w.w === window.innerWidth && w.h === window.innerHeight ? w : { w: window.innerWidth, h: window.innerHeight }));
      frame = requestAnimationFrame(measure);
    };
    measure();
    return () => cancelAnimationFrame(frame);
  }, [stepData.target]);

  useLayoutEffect(() => {
    if (card.current) setCardH(card.current.offsetHeight);
  }, [stepData.title, text]);

  const highlight = rect ? highlightBox(rect, win.w, win.h) : null;
  const position = cardPosition(highlight, cardH, win.w, win.h);
  const last = step === total - 1;
  const button = { padding: '5px 10px', fontSize: '11px', borderRadius: '6px', border: 'none', fontFamily: SANS };

  return (
    <div data-tour-overlay onClick={onExit} style={{ position: 'fixed', inset: 0, zIndex: 10000 }}>
      {highlight ? (
        <div
          data-tour-highlight
          style={{
            position: 'fixed',
            left: `${highlight.left}px`,
            top: `${highlight.top}px`,
            width: `${highlight.width}px`,
            height: `${highlight.height}px`,
            border: `2px solid ${c.acc}`,
            borderRadius: '8px',
            boxShadow: '0 0 0 9999px rgba(0,0,0,0.6)',
            pointerEvents: 'none',
          }}
        />
      ) : (
        <div style={{ position: 'fixed', inset: 0, background: 'rgba(0,0,0,0.6)' }} />
      )}
      <div
        ref={card}
        data-tour-card
        role="dialog"
        onClick={(event) => event.stopPropagation()}
        style={{
          position: 'fixed',
          left: `${position.left}px`,
          top: `${position.top}px`,
          width: `${CARD_WIDTH}px`,
          background: '#ffffff',
          color: '#1a1a2e',
          borderRadius: '10px',
          padding: '12px 14px',
          boxShadow: '0 8px 30px rgba(0,0,0,0.35)',
          fontFamily: SANS,
        }}
      >
        <button
          type="button"
          aria-label="Close tour"
          onClick={onExit}
          style={{ position: 'absolute', top: '6px', right: '8px', background: 'transparent', border: 'none', fontSize: '15px', color: '#6b6b80' }}
        >
          ×
        </button>
        <div style={{ fontSize: '13px', fontWeight: 700, paddingRight: '16px' }}>{stepData.title}</div>
        <div style={{ fontSize: '11px', lineHeight: 1.5, color: '#3a3a52', marginTop: '6px' }}>{text}</div>
        <div style={{ display: 'flex', alignItems: 'center', gap: '6px', marginTop: '10px' }}>
          <span style={{ flex: 1, fontSize: '10px', color: '#8888a0' }}>{`${step + 1} of ${total}`}</span>
          {step > 0 && (
            <button type="button" onClick={onBack} style={{ ...button, background: '#eeeef4', color: '#3a3a52' }}>
              Back
            </button>
          )}
          <button type="button" onClick={onNext} style={{ ...button, background: last ? '#059669' : '#6366f1', color: '#ffffff' }}>
            {last ? 'Finish' : 'Next →'}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The overlay of the running tour, as the main screen shows it. */
export function ActiveTour() {
  const step = useTourStore((s) => s.tourStep);
  return (
    <TourOverlay
      step={step}
      total={tourSteps.length}
      stepData={tourSteps[step]}
      onNext={nextTourStep}
      onBack={previousTourStep}
      onExit={endTour}
    />
  );
}
