// The store interface over the shell's key-value store plug-in: one handle per
// store file, opened lazily on its first operation. Loaded on first use as a
// chunk of its own.
import { close, invoke, listen, type UnlistenFn } from './core';

export interface StoreOptions {
  defaults?: Record<string, unknown>;
  autoSave?: boolean | number;
}

export class LazyStore {
  private rid: Promise<number> | undefined;

  constructor(
    readonly path: string,
    private readonly options?: StoreOptions,
  ) {}

  private handle(): Promise<number> {
    if (!this.rid) {
      const args: Record<string, unknown> = { path: this.path };
      if (this.options) args.options = this.options;
      this.rid = invoke<number>('plugin:store|load', args);
      // A failed open is tried again on the next operation.
      this.rid.catch(() => {
        this.rid = undefined;
      });
    }
    return this.rid;
  }

  private async call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const rid = await this.handle();
    return invoke<T>(`plugin:store|${command}`, { rid, ...args });
  }

  load(): Promise<void> {
    return this.handle().then(() => undefined);
  }
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.call<[T, boolean]>('get', { key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return this.call('set', { key, value });
  }
  async has(key: string): Promise<boolean> {
    const [, exists] = await this.call<[unknown, boolean]>('get', { key });
    return exists;
  }
  delete(key: string): Promise<boolean> {
    return this.call('delete', { key });
  }
  clear(): Promise<void> {
    return this.call('clear');
  }
  reset(): Promise<void> {
    return this.call('reset');
  }
  keys(): Promise<string[]> {
    return this.call('keys');
  }
  values<T>(): Promise<T[]> {
    return this.call('values');
  }
  entries<T>(): Promise<[string, T][]> {
    return this.call('entries');
  }
  length(): Promise<number> {
    return this.call('length');
  }
  reload(): Promise<void> {
    return this.call('reload');
  }
  save(): Promise<void> {
    return this.call('save');
  }
  async onKeyChange<T>(key: string, callback: (value: T | undefined) => void): Promise<UnlistenFn> {
    const rid = await this.handle();
    return listen<{ resourceId: number; key: string; value: T; exists: boolean }>('store://change', (event) => {
      if (event.payload.resourceId === rid && event.payload.key === key) {
        callback(event.payload.exists ? event.payload.value : undefined);
      }
    });
  }
  async onChange<T>(callback: (key: string, value: T | undefined) => void): Promise<UnlistenFn> {
    const rid = await this.handle();
    return listen<{ resourceId: number; key: string; value: T; exists: boolean }>('store://change', (event) => {
      if (event.payload.resourceId === rid) callback(event.payload.key, event.payload.exists ? event.payload.value : undefined);
    });
  }
  async close(): Promise<void> {
    if (!this.rid) return;
    const rid = await this.rid;
    this.rid = undefined;
    await close(rid);
  }
}
