// The page's way to the native side: commands, events, the auth.json store and
// the system's web browser. Outside the desktop shell (direct mode) the
// command and event functions are absent and the store is none.
import { bridge } from './shell/bridge';
import type { ShellEvent, UnlistenFn } from './shell/core';
import type { LazyStore } from './shell/store';

export type { ShellEvent, UnlistenFn };

/** Whether the shell's bridge is present right now. */
export function isInShell(): boolean {
  return bridge() !== undefined;
}

/** Evaluated once when the main script loads. */
export const inShell: boolean = isInShell();

export type InvokeCommand = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
export type ListenEvent = <T = unknown>(name: string, handler: (event: ShellEvent<T>) => void) => Promise<UnlistenFn>;

export const invokeCommand: InvokeCommand | undefined = inShell
  ? <T>(name: string, args?: Record<string, unknown>) => bridge()!.invoke(name, args ?? {}) as Promise<T>
  : undefined;

export const listenEvent: ListenEvent | undefined = inShell
  ? async <T>(name: string, handler: (event: ShellEvent<T>) => void) => {
      const core = await import('./shell/core');
      return core.listen<T>(name, handler);
    }
  : undefined;

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

export function logToNative(message: string): void {
  console.log(message);
  if (invokeCommand) invokeCommand('log_from_js', { message }).catch(() => {});
}

export function openExternal(url: string): void {
  const fallback = () => {
    window.open(url, '_blank');
  };
  if (!invokeCommand) {
    fallback();
    return;
  }
  invokeCommand('plugin:shell|open', { path: url }).catch(fallback);
}

let authStorePromise: Promise<LazyStore | null> | undefined;

/** The store handle of auth.json, made on first use and kept; none outside the shell. */
export function authStore(): Promise<LazyStore | null> {
  if (!authStorePromise) {
    authStorePromise = inShell
      ? import('./shell/store').then(
          ({ LazyStore }) => new LazyStore('auth.json'),
          () => null,
        )
      : Promise.resolve(null);
  }
  return authStorePromise;
}

export async function saveRefreshToken(token: string | null | undefined): Promise<void> {
  try {
    const store = await authStore();
    if (!store) return;
    if (token) await store.set('refresh_token', token);
    else await store.delete('refresh_token');
    await store.save();
  } catch {
    // A store that cannot be written behaves as if the token were absent.
  }
}

export async function loadRefreshToken(): Promise<string | null> {
  try {
    const store = await authStore();
    if (!store) return null;
    const value = await store.get<unknown>('refresh_token');
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}
