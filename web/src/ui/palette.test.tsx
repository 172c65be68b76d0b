// Every screen takes its colours from the palette: the drop-down lists and
// fields stay legible in both themes at every opacity, and the strong fills
// of filled buttons and badges follow the opacity.
import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { BLACK, WHITE, contrast, over, parseColour } from '../../test/contrast';
import { AnswerSettingsPanel } from '../answers/AnswerSettingsPanel';
import { AskBox } from '../answers/AskBox';
import { MainScreen } from '../screens/MainScreen';
import { ScreenFrame } from '../screens/ScreenFrame';
import { usePageStore } from '../state/pageStore';
import { useSavedStore } from '../saved/savedStore';
import { useClientStore } from '../state/clientStore';
import { darkPalette, lightPalette, useThemeStore } from '../state/theme';

afterEach(() => {
  cleanup();
  useThemeStore.setState({ themeMode: 'system', opacity: 1 });
});

const themes = [
  ['dark', darkPalette],
  ['light', lightPalette],
] as const;

describe('form controls', () => {
  it.each(themes.flatMap(([mode, palette]) => [1, 0.5, 0.1].map((opacity) => [mode, palette, opacity] as const)))(
    '%s theme at opacity %s: the lists draw the palette, legible over any desktop',
    (mode, palette, opacity) => {
      useThemeStore.setState({ themeMode: mode, opacity });
      const { container } = render(
        <ScreenFrame>
          <AnswerSettingsPanel compact={false} />
          <AskBox />
        </ScreenFrame>,
      );
      // Controls the page does not colour itself take the theme's form.
      expect((container.firstElementChild as HTMLElement).style.colorScheme).toBe(mode);
      const selects = screen.getAllByRole('combobox') as HTMLSelectElement[];
      expect(selects.map((s) => s.getAttribute('aria-label'))).toEqual(['Answer style', 'Experience level', 'Question type']);
      const fields: HTMLElement[] = [...selects, screen.getByRole('textbox')];
      for (const field of fields) {
        if (field instanceof HTMLSelectElement) {
          // The desktop's own widget drawing is off, so nothing light is drawn under the text.
          expect(field.style.appearance).toBe('none');
        }
        const text = parseColour(field.style.color);
        expect(text).toEqual(parseColour(palette.t1));
        const background = parseColour(field.style.backgroundColor);
        for (const desktop of [WHITE, BLACK]) {
          expect(contrast(text, over(background, desktop))).toBeGreaterThanOrEqual(4.5);
        }
      }
      for (const option of container.querySelectorAll('option')) {
        const background = parseColour(option.style.backgroundColor);
        expect(background.a).toBe(1);
        expect(contrast(parseColour(option.style.color), background)).toBeGreaterThanOrEqual(4.5);
      }
    },
  );
});

describe('strong fills', () => {
  it.each(themes.flatMap(([mode]) => [1, 0.3].map((opacity) => [mode, opacity] as const)))(
    '%s theme at opacity %s: filled buttons and badges take the indigo fill with that alpha',
    (mode, opacity) => {
      useThemeStore.setState({ themeMode: mode, opacity });
      useClientStore.setState({ isLoggedIn: true, sessionActive: false });
      usePageStore.setState({ activeTab: 'session', savedCount: 47 });
      useSavedStore.setState({ countKnown: true });
      const { container } = render(<MainScreen />);
      const expected = { r: 129, g: 140, b: 248, a: opacity };
      const start = screen.getByRole('button', { name: /Start Session/ });
      const badge = container.querySelector('[data-badge="saved"]') as HTMLElement;
      expect(badge.textContent).toBe('47');
      for (const filled of [start, badge]) {
        expect(parseColour(filled.style.backgroundColor)).toEqual(expected);
        expect(filled.style.color).toMatch(/^(#fff|rgb\(255, ?255, ?255\))$/);
      }
    },
  );
});
