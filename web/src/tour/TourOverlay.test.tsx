import { act, cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TourOverlay, scrollTargetIntoView, visibleRect } from './TourOverlay';
import { tourSteps } from './tourSteps';

function place(el: HTMLElement, left: number, top: number, width: number, height: number) {
  el.getBoundingClientRect = () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON() {} }) as DOMRect;
}

function tree(html: string) {
  document.body.innerHTML = html;
  return (id: string) => document.getElementById(id)!;
}

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

describe('measuring the target', () => {
  it('clips by every ancestor whose overflow is not visible, and an empty result is no target', () => {
    const $ = tree('<div id="clip" style="overflow:hidden"><div id="plain"><div id="t"></div></div></div>');
    place($('clip'), 0, 100, 400, 200);
    place($('plain'), 0, 0, 10, 10);
    place($('t'), 20, 250, 100, 100);
    expect(visibleRect($('t'))).toEqual({ left: 20, top: 250, width: 100, height: 50 });
    place($('t'), 20, 320, 100, 100);
    expect(visibleRect($('t'))).toBeNull();
  });
});

describe('scrolling the target into view', () => {
  it.each([
    [100, 'center'],
    [170, 'start'],
  ])('a target %i px high in a 200 px scroller is aligned %s', (height, block) => {
    const $ = tree('<div id="scroller" style="overflow-y:auto"><div id="t"></div></div>');
    Object.defineProperty($('scroller'), 'scrollHeight', { value: 1000 });
    Object.defineProperty($('scroller'), 'clientHeight', { value: 200 });
    place($('t'), 0, 0, 100, height);
    const scroll = vi.fn();
    $('t').scrollIntoView = scroll;
    scrollTargetIntoView($('t'));
    expect(scroll).toHaveBeenCalledWith({ block, behavior: 'instant' });
  });

  it('uses the window height when no ancestor scrolls', () => {
    const $ = tree('<div style="overflow-y:auto"><div id="t"></div></div>');
    place($('t'), 0, 0, 100, 0.85 * window.innerHeight);
    const scroll = vi.fn();
    $('t').scrollIntoView = scroll;
    scrollTargetIntoView($('t'));
    expect(scroll).toHaveBeenCalledWith({ block: 'start', behavior: 'instant' });
  });
});

describe('the overlay', () => {
  const props = { total: 24, onNext() {}, onBack() {}, onExit() {} };

  it('highlights the target and places the card above it', async () => {
    const host = document.createElement('div');
    host.setAttribute('data-demo', 'demo-start');
    document.body.appendChild(host);
    place(host, 50, 400, 120, 30);
    render(<TourOverlay {...props} step={7} stepData={tourSteps[7]} />);
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    const highlight = document.querySelector<HTMLElement>('[data-tour-highlight]')!;
    expect([highlight.style.left, highlight.style.top, highlight.style.width, highlight.style.height]).toEqual(['46px', '396px', '128px', '38px']);
    const card = document.querySelector<HTMLElement>('[data-tour-card]')!;
    expect(card.style.width).toBe('260px');
    expect(card.style.left).toBe('46px');
    // happy-dom measures the card as 0 px high: above the highlight by 10 px.
    expect(card.style.top).toBe('386px');
    expect(card.textContent).toContain('8 of 24');
  });

  it('darkens the whole window and puts the card at its default place without a target', async () => {
    render(<TourOverlay {...props} step={0} stepData={tourSteps[0]} />);
    await act(async () => void (await new Promise((r) => setTimeout(r, 30))));
    expect(document.querySelector('[data-tour-highlight]')).toBeNull();
    const card = document.querySelector<HTMLElement>('[data-tour-card]')!;
    expect(card.style.left).toBe('40px');
    expect(card.style.top).toBe(`${window.innerHeight / 2}px`);
  });
});
