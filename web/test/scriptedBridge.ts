// A scripted stand-in for the shell's injected bridge: commands are answered
// by handlers the test sets, every call is recorded, and events can be played
// to the page's listeners. Install it before the page's modules are imported
// (the page decides once, at load, whether it runs inside the shell).
import type { OstrelBridge } from '../src/shell/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface ScriptedBridge extends OstrelBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Map<string, CommandHandler>;
  /** Answers `cmd` with `handler` (a value or a function of the arguments). */
  on(cmd: string, handler: CommandHandler | unknown): void;
  /** Plays an event to every listener of that name; resolves after they ran. */
  emit(event: string, payload: unknown): Promise<void>;
  callsOf(cmd: string): Record<string, unknown>[];
  /** The contents of each store file, by path. */
  stores: Map<string, Map<string, unknown>>;
  /** Makes the store plug-in fail every call. */
  failStore: boolean;
}

export function installScriptedBridge(): ScriptedBridge {
  const callbacks = new Map<number, { fn: (payload: unknown) => void; once: boolean }>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const storeByRid = new Map<number, string>();
  let nextCallback = 1;
  let nextListener = 1;
  let nextRid = 100;

  const b: ScriptedBridge = {
    calls: [],
    handlers: new Map(),
    stores: new Map(),
    failStore: false,
    on(cmd, handler) {
      b.handlers.set(cmd, typeof handler === 'function' ? (handler as CommandHandler) : () => handler);
    },
    async invoke(cmd, rawArgs) {
      const args = (rawArgs ?? {}) as Record<string, unknown>;
      b.calls.push({ cmd, args });
      const handler = b.handlers.get(cmd);
      if (handler) return handler(args);
      if (cmd === 'plugin:event|listen') {
        const id = nextListener++;
        listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(Number(args.eventId));
        return null;
      }
      if (cmd.startsWith('plugin:store|')) {
        if (b.failStore) throw 'The store file cannot be opened';
        const op = cmd.slice('plugin:store|'.length);
        if (op === 'load') {
          const path = String(args.path);
          if (!b.stores.has(path)) b.stores.set(path, new Map());
          const rid = nextRid++;
          storeByRid.set(rid, path);
          return rid;
        }
        const store = b.stores.get(storeByRid.get(Number(args.rid)) ?? '');
        if (!store) throw 'Unknown store handle';
        const key = String(args.key);
        if (op === 'get') return store.has(key) ? [store.get(key), true] : [null, false];
        if (op === 'set') return void store.set(key, args.value), null;
        if (op === 'delete') return store.delete(key);
        if (op === 'save') return null;
      }
      if (cmd === 'log_from_js' || cmd.startsWith('plugin:window|')) return null;
      throw `Command ${cmd} not found`;
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payload) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(payload);
    },
    async emit(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event === event) b.runCallback(l.handler, { event, id, payload });
      }
      await Promise.resolve();
    },
    callsOf(cmd) {
      return b.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  Object.defineProperty(window, '__OSTREL__', { value: b, configurable: true, writable: true });
  return b;
}

export function removeScriptedBridge(): void {
  delete (window as { __OSTREL__?: unknown }).__OSTREL__;
}
