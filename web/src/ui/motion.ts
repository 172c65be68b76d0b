// Endless animations (spinners, the listening bars) run only while someone
// can watch them: in a hidden document or a window without the focus (the
// user is in the call, not in this window) they stand still. Each step of an
// animation costs the web view a full rendering update of the window, about
// 20 ms of CPU with software rendering however small the change, so an
// animation costs about 2 % of a core per step a second.

// While they run they move in steps, each step a rendering update. The
// spinner's ring has one coloured quarter, so a quarter turn per step still
// reads as turning: a turn every 0.8 s in 4 steps of 90 degrees is 5 updates
// a second (against the 60 of a smooth turn). Each listening bar moves
// between 6 and 24 px in 4 steps per half of its 1.2 s pulse; the bars start
// 0.15 s apart, one step, so they all move at the same moments. Fewer steps
// would not help them: with starts 0.15 s apart some bar changes every
// 0.15 s whatever its own step, so the bars rather stand still while the
// window has no focus (their label still says that the session listens).

/** The spinners' animation. */
export const SPIN = 'spin 0.8s steps(4) infinite';

/** The animation of listening bar i (from 0). */
export function barPulse(i: number): string {
  return `barPulse 1.2s steps(4) ${i * 150}ms infinite`;
}

/** The attribute that marks an element whose animation loops for ever. */
export const LOOPING_MOTION = { 'data-looping-motion': '' };

/** The attribute on the document element while looping animations stand still. */
export const MOTION_PAUSED_ATTRIBUTE = 'data-motion-paused';

/** The style rule that stops the marked animations while the document carries the attribute. */
export const pausedMotionRule = `:root[${MOTION_PAUSED_ATTRIBUTE}] [data-looping-motion] { animation-play-state: paused !important; }`;

/** Whether looping animations stand still: the document is hidden or its window has no focus. */
export function motionPaused(visibility: DocumentVisibilityState, focused: boolean): boolean {
  return visibility === 'hidden' || !focused;
}

/** Keeps the attribute in step with the document's visibility and the window's focus; answers the undo. */
export function followMotionState(doc: Document = document, win: Window = window): () => void {
  const update = () => doc.documentElement.toggleAttribute(MOTION_PAUSED_ATTRIBUTE, motionPaused(doc.visibilityState, doc.hasFocus()));
  update();
  win.addEventListener('focus', update);
  win.addEventListener('blur', update);
  doc.addEventListener('visibilitychange', update);
  return () => {
    win.removeEventListener('focus', update);
    win.removeEventListener('blur', update);
    doc.removeEventListener('visibilitychange', update);
    doc.documentElement.removeAttribute(MOTION_PAUSED_ATTRIBUTE);
  };
}
