// The core interface over the shell's bridge: commands, callbacks and events.
// Loaded on first use as a chunk of its own.
import { bridge } from './bridge';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

function requireBridge() {
  const b = bridge();
  if (!b) throw new Error('The native bridge is not available');
  return b;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject('The native bridge is not available');
  return b.invoke(cmd, args) as Promise<T>;
}

export function transformCallback<T>(callback: (payload: T) => void, once = false): number {
  return requireBridge().transformCallback(callback as (payload: unknown) => void, once);
}

/** Releases a resource handle the shell gave out (a store, for example). */
export function close(rid: number): Promise<void> {
  return invoke('plugin:resources|close', { rid });
}

/** Subscribes to an event sent to any window; resolves with the unsubscribe function. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const b = requireBridge();
  const handlerId = b.transformCallback(handler as (payload: unknown) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    b.unregisterCallback(handlerId);
    throw error;
  }
  return () => {
    b.unregisterCallback(handlerId);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}
