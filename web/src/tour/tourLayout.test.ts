import { describe, expect, it } from 'vitest';
import { cardPosition, highlightBox, intersect, roundedDiffers, scrollAlignment } from './tourLayout';

const W = 400;
const H = 650;

describe('highlightBox', () => {
  it.each([
    [{ left: 100, top: 200, width: 50, height: 20 }, { left: 96, top: 196, width: 58, height: 28 }],
    [{ left: 0, top: 0, width: 400, height: 40 }, { left: 4, top: 4, width: 392, height: 40 }],
    [{ left: 380, top: 640, width: 50, height: 50 }, { left: 376, top: 636, width: 20, height: 10 }],
  ])('%j', (target, expected) => {
    expect(highlightBox(target, W, H)).toEqual(expected);
  });
});

describe('cardPosition', () => {
  it.each([
    ['no target: 40 px from the left, centred', null, 180, { left: 40, top: 235 }],
    ['no target, card taller than the window', null, 700, { left: 40, top: 10 }],
    ['room above', { left: 50, top: 300, width: 100, height: 40 }, 180, { left: 50, top: 110 }],
    ['exactly fits above (top 0)', { left: 50, top: 190, width: 100, height: 40 }, 180, { left: 50, top: 0 }],
    ['no room above: below', { left: 50, top: 100, width: 100, height: 40 }, 180, { left: 50, top: 150 }],
    ['left kept at 10 px', { left: 4, top: 300, width: 100, height: 40 }, 180, { left: 10, top: 110 }],
    ['left kept inside the right edge', { left: 300, top: 300, width: 50, height: 40 }, 180, { left: 130, top: 110 }],
    ['neither fits, more room above', { left: 50, top: 150, width: 100, height: 420 }, 180, { left: 50, top: 10 }],
    ['neither fits, more room below', { left: 50, top: 100, width: 100, height: 400 }, 180, { left: 50, top: 460 }],
  ])('%s', (_name, highlight, cardH, expected) => {
    expect(cardPosition(highlight, cardH, W, H)).toEqual(expected);
  });
});

describe('clipping and change detection', () => {
  it('intersects and answers none for an empty result', () => {
    expect(intersect({ left: 0, top: 0, width: 100, height: 100 }, { left: 50, top: 80, width: 100, height: 100 })).toEqual({
      left: 50,
      top: 80,
      width: 50,
      height: 20,
    });
    expect(intersect({ left: 0, top: 0, width: 100, height: 100 }, { left: 0, top: 100, width: 100, height: 50 })).toBeNull();
  });

  it.each([
    [{ left: 1.2, top: 2, width: 3, height: 4 }, { left: 1.4, top: 2, width: 3, height: 4 }, false],
    [{ left: 1.2, top: 2, width: 3, height: 4 }, { left: 1.6, top: 2, width: 3, height: 4 }, true],
    [null, null, false],
    [null, { left: 0, top: 0, width: 1, height: 1 }, true],
  ])('%j vs %j', (a, b, expected) => expect(roundedDiffers(a, b)).toBe(expected));

  it.each([
    [500, 600, 'start'],
    [480, 600, 'center'],
    [100, 600, 'center'],
  ])('target %i in a view of %i scrolls to %s', (h, view, expected) => expect(scrollAlignment(h, view)).toBe(expected));
});
