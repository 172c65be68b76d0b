// Import this first in a test file whose page modules must see the desktop
// shell: the scripted bridge is installed before they load.
import { installScriptedBridge } from './scriptedBridge';

export const bridge = installScriptedBridge();

export interface ServerAnswer {
  status?: number;
  body: unknown;
}

/** An answer of the shell's api_request command for a JSON body. */
export function relayAnswer({ status = 200, body }: ServerAnswer): { status: number; body: string; ok: boolean } {
  return { status, body: JSON.stringify(body), ok: status >= 200 && status <= 299 };
}

/** A promise with its resolve function, for answers the test releases itself. */
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
