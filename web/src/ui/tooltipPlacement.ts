// Where the help tooltip's box goes: above the icon, or below it when above
// would come within 8 px of the window's top; horizontally centred on the
// icon and kept inside the window.
export const TOOLTIP_WIDTH = 160;

export interface IconRect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

export function tooltipHeight(text: string): number {
  return Math.ceil(text.length / 22) * 15 + 14;
}

export function tooltipPosition(icon: IconRect, text: string, windowWidth: number): { left: number; top: number } {
  const height = tooltipHeight(text);
  const centre = icon.left + icon.width / 2;
  const left = Math.min(Math.max(centre - TOOLTIP_WIDTH / 2, 8), windowWidth - TOOLTIP_WIDTH - 8);
  const above = icon.top - height - 8;
  return { left, top: above < 8 ? icon.bottom + 8 : above };
}
