import { describe, expect, it, vi } from 'vitest';
import { clampOpacity, darkPalette, isDarkTheme, lightPalette, strongFills, surfaceColors, toggledOpacity } from './theme';

describe('surfaceColors', () => {
  it.each([
    [
      1,
      true,
      {
        bg: 'rgba(8,9,13,1.00)',
        panel: 'rgba(15,17,24,1.00)',
        card: 'rgba(22,25,35,1.00)',
        border: 'rgba(50,53,68,0.80)',
        btnBg: 'rgba(30,33,48,1.00)',
        inputBg: 'rgba(15,17,24,1.00)',
      },
    ],
    [
      0.5,
      true,
      {
        bg: 'rgba(8,9,13,0.50)',
        panel: 'rgba(15,17,24,0.50)',
        card: 'rgba(22,25,35,0.55)',
        border: 'rgba(50,53,68,0.40)',
        btnBg: 'rgba(30,33,48,0.85)',
        inputBg: 'rgba(15,17,24,0.90)',
      },
    ],
    [
      0.95,
      true,
      {
        bg: 'rgba(8,9,13,0.95)',
        panel: 'rgba(15,17,24,0.95)',
        card: 'rgba(22,25,35,1.00)',
        border: 'rgba(50,53,68,0.76)',
        btnBg: 'rgba(30,33,48,0.95)',
        inputBg: 'rgba(15,17,24,0.95)',
      },
    ],
    [
      1,
      false,
      {
        bg: 'rgba(245,245,250,1.00)',
        panel: 'rgba(255,255,255,1.00)',
        card: 'rgba(248,248,252,1.00)',
        border: 'rgba(200,200,218,0.70)',
        btnBg: 'rgba(240,240,248,1.00)',
        inputBg: 'rgba(255,255,255,1.00)',
      },
    ],
    [
      0.2,
      false,
      {
        bg: 'rgba(245,245,250,0.20)',
        panel: 'rgba(255,255,255,0.20)',
        card: 'rgba(248,248,252,0.21)',
        border: 'rgba(200,200,218,0.14)',
        btnBg: 'rgba(240,240,248,0.88)',
        inputBg: 'rgba(255,255,255,0.92)',
      },
    ],
    [
      0.96,
      false,
      {
        bg: 'rgba(245,245,250,0.96)',
        panel: 'rgba(255,255,255,0.96)',
        card: 'rgba(248,248,252,1.00)',
        border: 'rgba(200,200,218,0.67)',
        btnBg: 'rgba(240,240,248,0.96)',
        inputBg: 'rgba(255,255,255,0.96)',
      },
    ],
  ])('opacity %s, dark %s', (opacity, isDark, expected) => {
    expect(surfaceColors(opacity, isDark)).toEqual(expected);
  });

  it('the strong fills follow the opacity up to 1', () => {
    expect(strongFills(0.3)).toEqual({ indigo: 'rgba(129,140,248,0.30)', green: 'rgba(52,211,153,0.30)' });
    expect(strongFills(1)).toEqual({ indigo: 'rgba(129,140,248,1.00)', green: 'rgba(52,211,153,1.00)' });
  });
});

describe('palettes', () => {
  it('dark and light text colours', () => {
    expect(darkPalette).toEqual({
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
    });
    expect(lightPalette).toEqual({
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
    });
  });

  it.each([
    ['system', true, true],
    ['system', false, false],
    ['dark', false, true],
    ['light', true, false],
  ] as const)('mode %s with the system dark %s is dark: %s', (themeMode, systemDark, dark) => {
    expect(isDarkTheme({ themeMode, systemDark })).toBe(dark);
  });
});

describe('opacity', () => {
  it.each([
    [0.05, 0.1],
    [0.1, 0.1],
    [0.55, 0.55],
    [1, 1],
    [1.5, 1],
  ])('clamps %s to %s', (value, clamped) => expect(clampOpacity(value)).toBe(clamped));

  it.each([
    [1, 0.2, 0.2],
    [0.5, 0.2, 0.2],
    [0.49, 0.2, 1],
    [0.2, 0.2, 1],
    [0.15, 0.2, 1],
    [0.1, 0.2, 1],
    [1, 0.15, 0.15],
    [0.2, 0.15, 1],
  ])('from %s with the low value %s goes to %s', (from, low, to) => expect(toggledOpacity(from, low)).toBe(to));
});

describe('the theme store', () => {
  it('reads ostrel_theme, stores each change and follows the system scheme live', async () => {
    vi.resetModules();
    localStorage.setItem('ostrel_theme', 'light');
    const listeners: ((event: { matches: boolean }) => void)[] = [];
    vi.stubGlobal(
      'matchMedia',
      vi.fn(() => ({ matches: false, addEventListener: (_type: string, fn: (event: { matches: boolean }) => void) => listeners.push(fn) })),
    );
    const { useThemeStore, themeOf } = await import('./theme');
    expect(useThemeStore.getState().themeMode).toBe('light');
    useThemeStore.getState().setThemeMode('system');
    expect(localStorage.getItem('ostrel_theme')).toBe('system');
    expect(themeOf(useThemeStore.getState()).isDark).toBe(false);
    listeners.forEach((fn) => fn({ matches: true }));
    expect(themeOf(useThemeStore.getState())).toMatchObject({ isDark: true, c: darkPalette });
    useThemeStore.getState().setOpacity(0.01);
    expect(useThemeStore.getState().opacity).toBe(0.1);
    vi.unstubAllGlobals();
  });

  it('prefers dark without media queries and reads a missing or unknown mode as system', async () => {
    vi.resetModules();
    localStorage.setItem('ostrel_theme', 'sepia');
    vi.stubGlobal('matchMedia', undefined);
    const { useThemeStore } = await import('./theme');
    expect(useThemeStore.getState()).toMatchObject({ themeMode: 'system', systemDark: true, opacity: 1 });
    vi.unstubAllGlobals();
  });
});
