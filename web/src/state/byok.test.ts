// The own-key record in auth.json (inside the shell) and in page memory only (direct mode).
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installScriptedBridge, removeScriptedBridge, type ScriptedBridge } from '../../test/scriptedBridge';

const record = { base_url: 'https://llm.example/v1/chat/completions', model: 'm-1', key: 'sk-1' };

describe('activeByok', () => {
  it.each([
    ['switched on and complete', { config: record, enabled: true }, record],
    ['switched off', { config: record, enabled: false }, null],
    ['no record', { config: null, enabled: true }, null],
    ['an empty key', { config: { ...record, key: '' }, enabled: true }, null],
    ['an empty model', { config: { ...record, model: '' }, enabled: true }, null],
    ['an empty base URL', { config: { ...record, base_url: '' }, enabled: true }, null],
    ['a key that is not text', { config: { ...record, key: 5 as unknown as string }, enabled: true }, null],
    ['extra stored members', { config: { ...record, note: 'x' } as typeof record, enabled: true }, record],
  ])('%s', async (_name, state, expected) => {
    const { activeByok } = await import('./byok');
    expect(activeByok(state)).toEqual(expected);
  });
});

describe('inside the shell', () => {
  let bridge: ScriptedBridge;
  let byok: typeof import('./byok');
  const authJson = () => bridge.stores.get('auth.json')!;

  beforeAll(async () => {
    vi.resetModules();
    bridge = installScriptedBridge();
    byok = await import('./byok');
  });
  beforeEach(() => {
    bridge.failStore = false;
    bridge.stores.set('auth.json', new Map());
    byok.useByokStore.setState({ config: null, enabled: false });
  });

  it.each([
    ['a record switched on', record, true, { config: record, enabled: true }],
    ['a record switched off', record, false, { config: record, enabled: false }],
    ['the flag "true" as text', record, 'true', { config: record, enabled: false }],
    ['the flag 1', record, 1, { config: record, enabled: false }],
    ['a record that is text', 'https://x', true, { config: null, enabled: false }],
    ['a record that is a list', [1, 2], true, { config: null, enabled: false }],
    ['nothing stored', undefined, undefined, { config: null, enabled: false }],
  ])('loadByok with %s', async (_name, config, enabled, expected) => {
    if (config !== undefined) authJson().set('byok_config', config);
    if (enabled !== undefined) authJson().set('byok_enabled', enabled);
    await expect(byok.loadByok()).resolves.toEqual(expected);
    expect(byok.useByokStore.getState()).toMatchObject(expected);
  });

  it('loadByok answers none and off when the store fails', async () => {
    bridge.failStore = true;
    await expect(byok.loadByok()).resolves.toEqual({ config: null, enabled: false });
  });

  it('saveByok stores the record and the flag, then saves the file', async () => {
    await byok.saveByok(record, true);
    expect(Object.fromEntries(authJson())).toEqual({ byok_config: record, byok_enabled: true });
    expect(byok.useByokStore.getState()).toMatchObject({ config: record, enabled: true });
    const ops = bridge.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith('plugin:store|') && cmd !== 'plugin:store|load');
    expect(ops.slice(-3)).toEqual(['plugin:store|set', 'plugin:store|set', 'plugin:store|save']);
  });

  it('saveByok without a record deletes it and stores the flag off even when wanted', async () => {
    authJson().set('byok_config', record);
    await byok.saveByok(null, true);
    expect(Object.fromEntries(authJson())).toEqual({ byok_enabled: false });
    expect(byok.useByokStore.getState()).toMatchObject({ config: null, enabled: false });
    expect(byok.activeByok()).toBeNull();
  });

  it('a record saved switched off is kept but not active', async () => {
    await byok.saveByok(record, false);
    expect(Object.fromEntries(authJson())).toEqual({ byok_config: record, byok_enabled: false });
    expect(byok.activeByok()).toBeNull();
  });

  it('a failed save keeps the page state', async () => {
    bridge.failStore = true;
    await byok.saveByok(record, true);
    expect(byok.activeByok()).toEqual(record);
  });
});

describe('in direct mode', () => {
  it('there is no store: loadByok answers none and leaves the page state; saveByok keeps memory only', async () => {
    vi.resetModules();
    removeScriptedBridge();
    const byok = await import('./byok');
    await byok.saveByok(record, true);
    await expect(byok.loadByok()).resolves.toEqual({ config: null, enabled: false });
    expect(byok.useByokStore.getState()).toEqual({ config: record, enabled: true });
    expect(byok.activeByok()).toEqual(record);
  });
});
