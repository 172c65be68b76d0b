// The user's own AI endpoint record: page-wide state for the signed-in
// account, kept in auth.json per account under byok_accounts:
//   { "<account id>": { "byok_config": {...}, "byok_enabled": true } }
// Another account never sees, uses or sends it: the page state empties when
// the account changes and then holds the new account's own record. A record
// stored before records had owners (byok_config and byok_enabled at the top
// of auth.json) becomes the record of the first account that signs in.
import { create } from 'zustand';
import { authStore } from '../native';
import type { LazyStore } from '../shell/store';
import { signedInAccount, useClientStore } from './clientStore';

export interface ByokConfig {
  base_url: string;
  model: string;
  key: string;
}

export interface ByokState {
  config: ByokConfig | null;
  enabled: boolean;
}

export const ACCOUNTS_KEY = 'byok_accounts';
const LEGACY_CONFIG_KEY = 'byok_config';
const LEGACY_ENABLED_KEY = 'byok_enabled';

const NONE: ByokState = { config: null, enabled: false };

export const useByokStore = create<ByokState>()(() => ({ ...NONE }));

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The record and flag as stored: the record only when it is an object, the flag only when exactly true and with a record. */
function stored(config: unknown, enabled: unknown): ByokState {
  const record = isRecord(config) ? (config as unknown as ByokConfig) : null;
  return { config: record, enabled: record !== null && enabled === true };
}

type Entries = Record<string, { byok_config?: unknown; byok_enabled?: unknown }>;

async function readEntries(store: LazyStore): Promise<Entries> {
  const entries = await store.get<unknown>(ACCOUNTS_KEY);
  return isRecord(entries) ? ({ ...entries } as Entries) : {};
}

// Saves so far: a load that began before a save does not show what it read.
let saves = 0;

// Store work runs one operation at a time: each reads and rewrites the
// whole byok_accounts entry.
let storeQueue: Promise<unknown> = Promise.resolve();
function queued<T>(work: () => Promise<T>): Promise<T> {
  const run = storeQueue.then(work, work);
  storeQueue = run.catch(() => {});
  return run;
}

/** Moves a record stored without an owner to this account (when it has none of its own). */
async function adoptUnownedRecord(store: LazyStore, account: string, entries: Entries): Promise<void> {
  const legacyConfig = await store.get<unknown>(LEGACY_CONFIG_KEY);
  const legacyEnabled = await store.get<unknown>(LEGACY_ENABLED_KEY);
  if (legacyConfig === undefined && legacyEnabled === undefined) return;
  if (!(account in entries)) {
    const entry: Entries[string] = {};
    if (legacyConfig !== undefined) entry.byok_config = legacyConfig;
    if (legacyEnabled !== undefined) entry.byok_enabled = legacyEnabled;
    entries[account] = entry;
    await store.set(ACCOUNTS_KEY, entries);
  }
  await store.delete(LEGACY_CONFIG_KEY);
  await store.delete(LEGACY_ENABLED_KEY);
  await store.save();
}

/**
 * Reads the signed-in account's record and flag from auth.json into the
 * page's state; with no account signed in there is none. Outside the shell
 * the state is left as it is.
 */
export async function loadByok(): Promise<ByokState> {
  const account = signedInAccount();
  const store = await authStore();
  if (!store) return { ...NONE };
  if (account === null) {
    useByokStore.setState({ ...NONE });
    return { ...NONE };
  }
  const savesBefore = saves;
  try {
    const loaded = await queued(async () => {
      // Signed out or another account by now: its record stays where it is.
      if (signedInAccount() !== account) return { ...NONE };
      const entries = await readEntries(store);
      await adoptUnownedRecord(store, account, entries);
      const entry = entries[account];
      return entry ? stored(entry.byok_config, entry.byok_enabled) : { ...NONE };
    });
    // An answer for an account that is no longer signed in is not shown.
    if (signedInAccount() !== account) return { ...NONE };
    if (saves === savesBefore) useByokStore.setState(loaded);
    return loaded;
  } catch {
    return { ...NONE };
  }
}

/**
 * Keeps the record (or none) and the wanted flag, which holds only together
 * with a record, for the signed-in account; with no account signed in (the
 * guided tour) it lives in page memory only.
 */
export async function saveByok(config: ByokConfig | null, wanted: boolean): Promise<void> {
  const enabled = wanted && config !== null;
  const account = signedInAccount();
  saves += 1;
  useByokStore.setState({ config, enabled });
  const store = await authStore();
  if (!store || account === null) return;
  try {
    await queued(async () => {
      const entries = await readEntries(store);
      await adoptUnownedRecord(store, account, entries);
      entries[account] = config ? { byok_config: config, byok_enabled: enabled } : { byok_enabled: enabled };
      await store.set(ACCOUNTS_KEY, entries);
      await store.save();
    });
  } catch {
    // The page state stays as it is.
  }
}

/** The record every AI request carries: only when switched on and complete. */
export function activeByok(state: ByokState = useByokStore.getState()): ByokConfig | null {
  const { config, enabled } = state;
  if (!enabled || !config) return null;
  const { base_url, model, key } = config;
  const filled = (value: unknown) => typeof value === 'string' && value !== '';
  return filled(base_url) && filled(model) && filled(key) ? { base_url, model, key } : null;
}

// A change of account empties the page state at once, then brings in the new
// account's own record.
useClientStore.subscribe((state, previous) => {
  const account = signedInAccount(state);
  if (account === signedInAccount(previous)) return;
  useByokStore.setState({ ...NONE });
  if (account !== null) void loadByok();
});
