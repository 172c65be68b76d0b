import { describe, expect, it } from 'vitest';
import { afterFailure, countdownStep, lockSecondsLeft, signInButtonEnabled, signInButtonLabel } from './signInForm';

describe('lock countdown', () => {
  const lockUntil = 100_000 + 30_000;
  it.each([
    [100_000, 30],
    [100_001, 30],
    [100_999, 30],
    [101_000, 29],
    [101_250, 29],
    [128_999, 2],
    [129_000, 1],
    [129_999, 1],
    [130_000, 0],
    [131_000, -1],
  ])('at %i the seconds left are %i', (now, seconds) => {
    expect(lockSecondsLeft(lockUntil, now)).toBe(seconds);
  });

  it.each([
    [129_750, { lockUntil, lockSeconds: 1 }],
    [130_000, { lockUntil: 0, lockSeconds: 0 }],
    [135_000, { lockUntil: 0, lockSeconds: 0 }],
  ])('a tick at %i gives %j', (now, expected) => {
    expect(countdownStep(lockUntil, now)).toEqual(expected);
  });
});

describe('afterFailure', () => {
  it.each([
    [0, { failedAttempts: 1 }],
    [1, { failedAttempts: 2 }],
    [2, { failedAttempts: 3, lockUntil: 530_000, lockSeconds: 30 }],
    [3, { failedAttempts: 4, lockUntil: 530_000, lockSeconds: 30 }],
    [7, { failedAttempts: 8, lockUntil: 530_000, lockSeconds: 30 }],
  ])('after %i failures', (failed, expected) => {
    expect(afterFailure(failed, 500_000)).toEqual(expected);
  });
});

describe('the sign-in button', () => {
  const form = { email: 'a@b.c', password: 'pw', lockSeconds: 0, busy: false };
  it.each([
    ['ready', form, 'Sign In', true],
    ['busy', { ...form, busy: true }, 'Signing in...', false],
    ['locked', { ...form, lockSeconds: 17 }, 'Wait 17s', false],
    ['locked while busy', { ...form, lockSeconds: 30, busy: true }, 'Wait 30s', false],
    ['a blank e-mail', { ...form, email: '   ' }, 'Sign In', false],
    ['an empty password', { ...form, password: '' }, 'Sign In', false],
    ['a blank password', { ...form, password: ' ' }, 'Sign In', true],
  ])('%s', (_name, state, label, enabled) => {
    expect(signInButtonLabel(state)).toBe(label);
    expect(signInButtonEnabled(state)).toBe(enabled);
  });
});
