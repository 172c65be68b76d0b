import { describe, expect, it } from 'vitest';
import { tooltipHeight, tooltipPosition } from './tooltipPlacement';

const text = (n: number) => 'x'.repeat(n);

describe('tooltipHeight', () => {
  it.each([
    [1, 29],
    [22, 29],
    [23, 44],
    [44, 44],
    [45, 59],
    [0, 14],
  ])('%i characters → %i px', (length, height) => expect(tooltipHeight(text(length))).toBe(height));
});

describe('tooltipPosition', () => {
  // The icon is 13 px wide; its centre is left + 6.5.
  const icon = (left: number, top: number) => ({ left, top, bottom: top + 13, width: 13 });
  it.each([
    ['centred above the icon', icon(193.5, 300), 44, 400, { left: 120, top: 300 - 44 - 8 }],
    ['kept 8 px from the left edge', icon(10, 300), 22, 400, { left: 8, top: 300 - 29 - 8 }],
    ['kept 168 px from the right edge', icon(380, 300), 22, 400, { left: 232, top: 263 }],
    ['below when above would come within 8 px of the top', icon(193.5, 40), 22, 400, { left: 120, top: 61 }],
    ['above when it lands exactly 8 px from the top', icon(193.5, 45), 22, 400, { left: 120, top: 8 }],
    ['below at 7 px from the top', icon(193.5, 44), 22, 400, { left: 120, top: 65 }],
  ])('%s', (_name, rect, length, width, expected) => {
    expect(tooltipPosition(rect, text(length), width)).toEqual(expected);
  });
});
