// The outlined small button of the Session tab, in three sizes.
import type { Theme } from '../state/theme';

const SIZES = {
  normal: { fontSize: '11px', padding: '5px 10px', borderRadius: '6px' },
  small: { fontSize: '9.5px', padding: '2px 6px', borderRadius: '5px' },
  tiny: { fontSize: '10px', padding: '1px 5px', borderRadius: '4px' },
} as const;

export function outlinedButton({ c, s }: Pick<Theme, 'c' | 's'>, size: keyof typeof SIZES = 'normal', strong = false) {
  return { ...SIZES[size], border: `1px solid ${s.border}`, background: s.btnBg, color: strong ? c.t1 : c.t2 };
}
