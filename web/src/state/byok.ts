// The user's own AI endpoint record: page-wide state, kept in auth.json as
// byok_config and byok_enabled.
import { create } from 'zustand';
import { authStore } from '../native';

export interface ByokConfig {
  base_url: string;
  model: string;
  key: string;
}

export interface ByokState {
  config: ByokConfig | null;
  enabled: boolean;
}

export const useByokStore = create<ByokState>()(() => ({ config: null, enabled: false }));

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Reads the record and flag from auth.json into the page's state; outside the shell the state is left as it is. */
export async function loadByok(): Promise<ByokState> {
  const store = await authStore();
  if (!store) return { config: null, enabled: false };
  try {
    const config = await store.get<unknown>('byok_config');
    const enabled = await store.get<unknown>('byok_enabled');
    const record = isRecord(config) ? (config as unknown as ByokConfig) : null;
    // The flag holds only together with a record.
    const loaded: ByokState = { config: record, enabled: record !== null && enabled === true };
    useByokStore.setState(loaded);
    return loaded;
  } catch {
    return { config: null, enabled: false };
  }
}

/** Keeps the record (or none) and the wanted flag, which holds only together with a record. */
export async function saveByok(config: ByokConfig | null, wanted: boolean): Promise<void> {
  const enabled = wanted && config !== null;
  useByokStore.setState({ config, enabled });
  const store = await authStore();
  if (!store) return;
  try {
    if (config) await store.set('byok_config', config);
    else await store.delete('byok_config');
    await store.set('byok_enabled', enabled);
    await store.save();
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
