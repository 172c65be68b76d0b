// Import this first in a test file whose page modules must see the desktop
// shell: the scripted bridge is installed before they load.
import { installScriptedBridge } from './scriptedBridge';

export const bridge = installScriptedBridge();

/** A promise with its resolve function, for answers the test releases itself. */
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
