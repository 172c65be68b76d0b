// Colour theme (system, light or dark, following the system scheme live),
// the two text palettes, the surface colours and the window opacity.
import { create } from 'zustand';
import { readLocal, writeLocal } from './storage';

export type ThemeMode = 'system' | 'light' | 'dark';

export interface Palette {
  t1: string;
  t2: string;
  t3: string;
  acc: string;
  grn: string;
  red: string;
  amb: string;
  accG: string;
  grnG: string;
  redG: string;
}

export const darkPalette: Palette = {
  t1: '#e8e9ed',
  t2: '#9a9db0',
  t3: '#6d7088',
  acc: '#818cf8',
  grn: '#34d399',
  red: '#f87171',
  amb: '#fbbf24',
  accG: 'rgba(129,140,248,.18)',
  grnG: 'rgba(52,211,153,.18)',
  redG: 'rgba(248,113,113,.18)',
};

export const lightPalette: Palette = {
  t1: '#1a1a2e',
  t2: '#4a4a6a',
  t3: '#8888a0',
  acc: '#6366f1',
  grn: '#059669',
  red: '#dc2626',
  amb: '#d97706',
  accG: 'rgba(99,102,241,.15)',
  grnG: 'rgba(5,150,105,.15)',
  redG: 'rgba(220,38,38,.15)',
};

export interface Surfaces {
  bg: string;
  panel: string;
  card: string;
  border: string;
  btnBg: string;
  inputBg: string;
}

function rgba(rgb: string, alpha: number): string {
  return `rgba(${rgb},${alpha.toFixed(2)})`;
}

/** The six surface colours, whose alpha follows the window opacity. */
export function surfaceColors(opacity: number, isDark: boolean): Surfaces {
  const o = opacity;
  return isDark
    ? {
        bg: rgba('8,9,13', Math.min(1, o)),
        panel: rgba('15,17,24', Math.min(1, o)),
        card: rgba('22,25,35', Math.min(1, 1.1 * o)),
        border: rgba('50,53,68', Math.min(1, 0.8 * o)),
        btnBg: rgba('30,33,48', Math.max(0.85, o)),
        inputBg: rgba('15,17,24', Math.max(0.9, o)),
      }
    : {
        bg: rgba('245,245,250', Math.min(1, o)),
        panel: rgba('255,255,255', Math.min(1, o)),
        card: rgba('248,248,252', Math.min(1, 1.05 * o)),
        border: rgba('200,200,218', Math.min(1, 0.7 * o)),
        btnBg: rgba('240,240,248', Math.max(0.88, o)),
        inputBg: rgba('255,255,255', Math.max(0.92, o)),
      };
}

/** The two strong fills of filled buttons and badges: indigo and green. */
export function strongFills(opacity: number): { indigo: string; green: string } {
  const alpha = Math.min(1, opacity);
  return { indigo: rgba('129,140,248', alpha), green: rgba('52,211,153', alpha) };
}

export function clampOpacity(value: number): number {
  return Math.min(1, Math.max(0.1, value));
}

/** The opacity after a switch between solid and see-through, with the given low value. */
export function toggledOpacity(opacity: number, low: number): number {
  return opacity < 0.5 ? 1 : low;
}

function readThemeMode(): ThemeMode {
  const stored = readLocal('ostrel_theme');
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

const darkQuery = '(prefers-color-scheme: dark)';

function systemPrefersDark(): boolean {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return true;
    return window.matchMedia(darkQuery).matches;
  } catch {
    return true;
  }
}

export interface ThemeState {
  themeMode: ThemeMode;
  systemDark: boolean;
  opacity: number;
  setThemeMode(mode: ThemeMode): void;
  /** Sets the opacity, clamped to 0.1 .. 1. */
  setOpacity(value: number): void;
}

export const useThemeStore = create<ThemeState>()((set) => ({
  themeMode: readThemeMode(),
  systemDark: systemPrefersDark(),
  opacity: 1,
  setThemeMode: (themeMode) => {
    set({ themeMode });
    writeLocal('ostrel_theme', themeMode);
  },
  setOpacity: (value) => set({ opacity: clampOpacity(value) }),
}));

// The system scheme is followed live for the life of the page.
try {
  if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
    window.matchMedia(darkQuery).addEventListener('change', (event) => {
      useThemeStore.setState({ systemDark: event.matches });
    });
  }
} catch {
  // Without media queries the preference stays dark.
}

export function isDarkTheme(state: Pick<ThemeState, 'themeMode' | 'systemDark'>): boolean {
  return state.themeMode === 'system' ? state.systemDark : state.themeMode === 'dark';
}

export interface Theme {
  isDark: boolean;
  c: Palette;
  s: Surfaces;
  /** The strong fills of filled buttons and badges. */
  f: { indigo: string; green: string };
  opacity: number;
}

export function themeOf(state: Pick<ThemeState, 'themeMode' | 'systemDark' | 'opacity'>): Theme {
  const isDark = isDarkTheme(state);
  return {
    isDark,
    c: isDark ? darkPalette : lightPalette,
    s: surfaceColors(state.opacity, isDark),
    f: strongFills(state.opacity),
    opacity: state.opacity,
  };
}

/** The current palette and surfaces; re-renders on a change of theme or opacity. */
export function useTheme(): Theme {
  const themeMode = useThemeStore((s) => s.themeMode);
  const systemDark = useThemeStore((s) => s.systemDark);
  const opacity = useThemeStore((s) => s.opacity);
  return themeOf({ themeMode, systemDark, opacity });
}
