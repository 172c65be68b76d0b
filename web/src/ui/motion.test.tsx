// Endless animations stand still while nobody can watch them, and move in few steps while they run.
import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ThinkingRow } from '../answers/AnswerCard';
import { Spinner } from '../screens/ScreenFrame';
import { SessionControls } from '../session/SessionControls';
import { useClientStore } from '../state/clientStore';
import { globalStyleSheet } from './globalStyle';
import { followMotionState, MOTION_PAUSED_ATTRIBUTE, motionPaused, pausedMotionRule } from './motion';

let undo: (() => void) | undefined;
afterEach(() => {
  undo?.();
  undo = undefined;
  vi.restoreAllMocks();
  cleanup();
});

const paused = () => document.documentElement.hasAttribute(MOTION_PAUSED_ATTRIBUTE);

describe('motionPaused', () => {
  it.each([
    ['visible', true, false],
    ['visible', false, true],
    ['hidden', true, true],
    ['hidden', false, true],
  ] as const)('a %s document, focused %s: paused %s', (visibility, focused, expected) => {
    expect(motionPaused(visibility, focused)).toBe(expected);
  });
});

describe('followMotionState', () => {
  it('follows the window focus and the document visibility, and lets go when undone', () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    undo = followMotionState();
    expect(paused()).toBe(false);

    focus.mockReturnValue(false);
    window.dispatchEvent(new Event('blur'));
    expect(paused()).toBe(true);

    focus.mockReturnValue(true);
    window.dispatchEvent(new Event('focus'));
    expect(paused()).toBe(false);

    visibility.mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(paused()).toBe(true);

    undo();
    undo = undefined;
    expect(paused()).toBe(false);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(paused()).toBe(false);
  });

  it('starts paused in a window that has no focus', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    undo = followMotionState();
    expect(paused()).toBe(true);
  });
});

describe('looping animations', () => {
  it('are the ones the global style sheet pauses, and step instead of moving every frame', () => {
    expect(globalStyleSheet).toContain(pausedMotionRule);
    render(
      <div>
        <Spinner size={32} />
        <Spinner size={24} />
        <ThinkingRow item={{ type: 'thinking', id: 'thinking-auto', auto: true }} />
      </div>,
    );
    const animated = [...document.querySelectorAll<HTMLElement>('[style*="animation"]')];
    expect(animated).toHaveLength(3);
    for (const element of animated) expect(element.style.animation).toMatch(/^spin 0\.8s steps\(4\) infinite$/);

    const selector = pausedMotionRule.slice(0, pausedMotionRule.indexOf('{')).trim();
    expect(document.querySelectorAll(selector)).toHaveLength(0);
    document.documentElement.setAttribute(MOTION_PAUSED_ATTRIBUTE, '');
    expect([...document.querySelectorAll(selector)]).toEqual(animated);
    document.documentElement.removeAttribute(MOTION_PAUSED_ATTRIBUTE);
  });

  it('include the listening bars, 150 ms apart: one step of their 600 ms half pulse', () => {
    useClientStore.setState({ sessionActive: true, isListening: true });
    render(<SessionControls />);
    const bars = [...document.querySelectorAll<HTMLElement>('[data-looping-motion]')];
    expect(bars.map((bar) => bar.style.animation)).toEqual(
      ['0ms', '150ms', '300ms', '450ms', '600ms'].map((delay) => `barPulse 1.2s steps(4) ${delay} infinite`),
    );
  });
});
