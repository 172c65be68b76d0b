// The sign-in form's state and rules: submission, the failure count and the
// 30 s lock after the third failure in a row, counted down every 250 ms.
// Only the server's refusal of what was typed counts as a failure; a server
// that fails or cannot be reached is not the user's doing.
import { createStore } from 'zustand/vanilla';
import { signIn } from '../api/endpoints';
import { ApiError } from '../api/request';
import { useClientStore } from '../state/clientStore';
import { useStartupStore } from './startupStore';

export const LOCK_AFTER_FAILURES = 3;
export const LOCK_MS = 30_000;
export const COUNTDOWN_TICK_MS = 250;

export type Field = 'email' | 'password' | null;

export interface SignInFormState {
  email: string;
  password: string;
  showPassword: boolean;
  error: string;
  busy: boolean;
  failedAttempts: number;
  lockUntil: number;
  lockSeconds: number;
  focused: Field;
}

export const SERVER_UNREACHABLE_MESSAGE = 'The server could not be reached. Try again in a moment.';

/**
 * What a failed sign-in shows and whether it counts towards the lock: a 4xx
 * answer (other than a time-out or a rate limit) refuses the credentials and
 * shows the server's text; any other failure shows the server's own detail
 * when it sent one, else a plain sentence.
 */
export function signInFailure(error: unknown): { message: string; counts: boolean } {
  const status = error instanceof ApiError ? error.status : undefined;
  if (status !== undefined && status >= 400 && status <= 499 && status !== 408 && status !== 429) {
    return { message: (error as ApiError).message, counts: true };
  }
  const detail = status !== undefined ? (error as ApiError).data : undefined;
  const own = typeof detail === 'object' && detail !== null && 'message' in detail ? (detail as { message: unknown }).message : detail;
  return { message: typeof own === 'string' && own.trim() !== '' ? own : SERVER_UNREACHABLE_MESSAGE, counts: false };
}

/** Whole seconds left of the lock, rounded up. */
export function lockSecondsLeft(lockUntil: number, now: number): number {
  return Math.ceil((lockUntil - now) / 1000);
}

/** The count after a failed sign-in, and the lock when it reaches three. */
export function afterFailure(failedAttempts: number, now: number): Partial<SignInFormState> {
  const count = failedAttempts + 1;
  return count >= LOCK_AFTER_FAILURES ? { failedAttempts: count, lockUntil: now + LOCK_MS, lockSeconds: 30 } : { failedAttempts: count };
}

/** One step of the countdown. */
export function countdownStep(lockUntil: number, now: number): Pick<SignInFormState, 'lockUntil' | 'lockSeconds'> {
  const left = lockSecondsLeft(lockUntil, now);
  return left <= 0 ? { lockUntil: 0, lockSeconds: 0 } : { lockUntil, lockSeconds: left };
}

export function signInButtonLabel(f: Pick<SignInFormState, 'lockSeconds' | 'busy'>): string {
  if (f.lockSeconds > 0) return `Wait ${f.lockSeconds}s`;
  return f.busy ? 'Signing in...' : 'Sign In';
}

export function signInButtonEnabled(f: Pick<SignInFormState, 'email' | 'password' | 'lockSeconds' | 'busy'>): boolean {
  return f.email.trim() !== '' && f.password !== '' && f.lockSeconds === 0 && !f.busy;
}

export function initialFormState(): SignInFormState {
  return {
    email: '',
    password: '',
    showPassword: false,
    error: '',
    busy: false,
    failedAttempts: 0,
    lockUntil: 0,
    lockSeconds: 0,
    focused: null,
  };
}

export function createSignInForm() {
  const form = createStore<SignInFormState>()(() => initialFormState());

  /** Sends the form unless it is locked; the button's own enabling rule is the caller's. */
  async function submit(): Promise<void> {
    if (form.getState().lockSeconds > 0) return;
    const { email, password } = form.getState();
    form.setState({ error: '', busy: true });
    useStartupStore.getState().set({ signInReason: '' });
    try {
      const answer = await signIn(email, password);
      useClientStore.getState().setAuth({
        userId: String(answer.user.id),
        email: answer.user.email ?? '',
        displayName: answer.user.display_name || '',
      });
      form.setState({ failedAttempts: 0 });
    } catch (error) {
      const { message, counts } = signInFailure(error);
      form.setState((f) => (counts ? { error: message, ...afterFailure(f.failedAttempts, Date.now()) } : { error: message }));
    }
    form.setState({ busy: false });
  }

  /** Updates the countdown; answers whether the lock still holds. */
  function tick(): boolean {
    const { lockUntil } = form.getState();
    if (lockUntil === 0) return false;
    const next = countdownStep(lockUntil, Date.now());
    form.setState(next);
    return next.lockUntil !== 0;
  }

  return { form, submit, tick };
}

export type SignInForm = ReturnType<typeof createSignInForm>;
