// The page's shared button and box styles: the colours and frame each kind
// of button or card has; a component adds its own size, spacing and state.
import { surfaceColors, type Palette, type Surfaces, type Theme } from '../state/theme';

type Colours = { c: Palette; s: Surfaces };

const SIZES = {
  normal: { fontSize: '11px', padding: '5px 10px', borderRadius: '6px' },
  small: { fontSize: '9.5px', padding: '2px 6px', borderRadius: '5px' },
  tiny: { fontSize: '10px', padding: '1px 5px', borderRadius: '4px' },
} as const;

/** The plain outlined button's colours (strong: the main text colour). */
export function outlinedColours({ c, s }: Colours, strong = false) {
  return { border: `1px solid ${s.border}`, background: s.btnBg, color: strong ? c.t1 : c.t2 };
}

/** The outlined small button, in three sizes. */
export function outlinedButton(theme: Colours, size: keyof typeof SIZES = 'normal', strong = false) {
  return { ...SIZES[size], ...outlinedColours(theme, strong) };
}

/** One button of a choice among several: accent-tinted when selected, outlined otherwise. */
export function choiceColours({ c, s }: Colours, selected: boolean) {
  return selected ? tintedColours(c.acc, c.accG) : outlinedColours({ c, s });
}

/** A button tinted in one colour: its glow behind, the colour for border and text. */
export function tintedColours(colour: string, glow: string) {
  return { border: `1px solid ${colour}`, background: glow, color: colour };
}

/** The filled button of a main action: the strong indigo fill, which follows the opacity. */
export function accentColours({ f }: Pick<Theme, 'f'>) {
  return { border: 'none', background: f.indigo, color: '#fff' };
}

/** A text field's colours. */
export function fieldColours({ c, s }: Colours) {
  return { border: `1px solid ${s.border}`, background: s.inputBg, color: c.t1 };
}

/**
 * A drop-down list's colours. Its own widget look is turned off, because the
 * web view would draw the desktop's widget background under the palette's
 * text; the caller draws the arrow.
 */
export function selectColours(theme: Colours) {
  return { ...fieldColours(theme), appearance: 'none', WebkitAppearance: 'none' } as const;
}

/** An entry of an open drop-down list: the opaque field colour under the main text. */
export function optionColours({ c, isDark }: Pick<Theme, 'c' | 'isDark'>) {
  return { background: surfaceColors(1, isDark).inputBg, color: c.t1 };
}

/** A button that shows only its text, in one colour. */
export function textButton(colour: string) {
  return { background: 'transparent', border: 'none', fontSize: '11px', color: colour };
}

/** The framed box of a card. */
export function cardBox(s: Surfaces) {
  return { background: s.card, border: `1px solid ${s.border}`, borderRadius: '8px' };
}
