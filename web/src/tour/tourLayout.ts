// Geometry of the tour overlay: the highlight box around the target and the
// place of the step card.
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const CARD_WIDTH = 260;
export const CARD_DEFAULT_HEIGHT = 180;

/** The target grown by 4 px on each side and kept 4 px inside the window. */
export function highlightBox(target: Box, winW: number, winH: number): Box {
  const left = Math.max(4, target.left - 4);
  const top = Math.max(4, target.top - 4);
  const right = Math.min(winW - 4, target.left + target.width + 4);
  const bottom = Math.min(winH - 4, target.top + target.height + 4);
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

/** Top-left corner of the step card beside the highlight, or at its default place without one. */
export function cardPosition(
  highlight: Box | null,
  cardH: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  if (!highlight) return { left: 40, top: Math.max(10, (winH - cardH) / 2) };
  const left = Math.max(10, Math.min(highlight.left, winW - CARD_WIDTH - 10));
  const bottom = highlight.top + highlight.height;
  const above = highlight.top - cardH - 10;
  let top: number;
  if (above >= 0) top = above;
  else if (bottom + cardH + 10 <= winH) top = bottom + 10;
  else if (highlight.top > winH - bottom) top = 10;
  else top = winH - cardH - 10;
  return { left, top };
}

/** The intersection of two boxes, or null when it is empty. */
export function intersect(a: Box, b: Box): Box | null {
  const left = Math.max(a.left, b.left);
  const top = Math.max(a.top, b.top);
  const right = Math.min(a.left + a.width, b.left + b.width);
  const bottom = Math.min(a.top + a.height, b.top + b.height);
  return right > left && bottom > top ? { left, top, width: right - left, height: bottom - top } : null;
}

/** Whether two boxes differ once their coordinates are rounded. */
export function roundedDiffers(a: Box | null, b: Box | null): boolean {
  if (!a || !b) return a !== b;
  return (
    Math.round(a.left) !== Math.round(b.left) ||
    Math.round(a.top) !== Math.round(b.top) ||
    Math.round(a.width) !== Math.round(b.width) ||
    Math.round(a.height) !== Math.round(b.height)
  );
}

/** Scroll alignment: to the top when the target is taller than 80 % of the view, else centred. */
export function scrollAlignment(targetHeight: number, viewHeight: number): 'start' | 'center' {
  return targetHeight > 0.8 * viewHeight ? 'start' : 'center';
}
