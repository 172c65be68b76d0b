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
  let client: typeof import('./clientStore');
  const authJson = () => bridge.stores.get('auth.json')!;
  const signIn = (userId: string) => client.useClientStore.getState().setAuth({ userId, email: `${userId}@example.com`, displayName: '' });
  const entry = (config: unknown, enabled: unknown) => ({ byok_config: config, byok_enabled: enabled });

  beforeAll(async () => {
    vi.resetModules();
    bridge = installScriptedBridge();
    byok = await import('./byok');
    client = await import('./clientStore');
  });
  beforeEach(async () => {
    bridge.failStore = false;
    client.useClientStore.getState().clearAuth();
    bridge.stores.set('auth.json', new Map());
    signIn('7');
    // The load the sign-in started ends before this one.
    await byok.loadByok();
    byok.useByokStore.setState({ config: null, enabled: false });
  });

  it.each([
    ['a record switched on', record, true, { config: record, enabled: true }],
    ['a record switched off', record, false, { config: record, enabled: false }],
    ['the flag "true" as text', record, 'true', { config: record, enabled: false }],
    ['the flag 1', record, 1, { config: record, enabled: false }],
    ['a record that is text', 'https://x', true, { config: null, enabled: false }],
    ['a record that is a list', [1, 2], true, { config: null, enabled: false }],
  ])("loadByok with %s as the account's record", async (_name, config, enabled, expected) => {
    authJson().set('byok_accounts', { '7': entry(config, enabled) });
    await expect(byok.loadByok()).resolves.toEqual(expected);
    expect(byok.useByokStore.getState()).toMatchObject(expected);
  });

  it("loadByok never gives another account's record, nor one while nobody is signed in", async () => {
    authJson().set('byok_accounts', { '8': entry(record, true) });
    await expect(byok.loadByok()).resolves.toEqual({ config: null, enabled: false });
    client.useClientStore.getState().clearAuth();
    authJson().set('byok_accounts', { '7': entry(record, true) });
    await expect(byok.loadByok()).resolves.toEqual({ config: null, enabled: false });
    expect(byok.activeByok()).toBeNull();
  });

  it('loadByok answers none and off when the store fails', async () => {
    bridge.failStore = true;
    await expect(byok.loadByok()).resolves.toEqual({ config: null, enabled: false });
  });

  it("saveByok stores the record and the flag as the account's, beside other accounts' records, then saves the file", async () => {
    const other = entry({ ...record, key: 'sk-other' }, true);
    authJson().set('byok_accounts', { '8': other });
    await byok.saveByok(record, true);
    expect(Object.fromEntries(authJson())).toEqual({ byok_accounts: { '8': other, '7': entry(record, true) } });
    expect(byok.useByokStore.getState()).toMatchObject({ config: record, enabled: true });
    expect(bridge.callsOf('plugin:store|save').length).toBeGreaterThan(0);
  });

  it('saveByok without a record deletes it and stores the flag off even when wanted', async () => {
    authJson().set('byok_accounts', { '7': entry(record, true) });
    await byok.saveByok(null, true);
    expect(authJson().get('byok_accounts')).toEqual({ '7': { byok_enabled: false } });
    expect(byok.useByokStore.getState()).toMatchObject({ config: null, enabled: false });
    expect(byok.activeByok()).toBeNull();
  });

  it('a record saved switched off is kept but not active', async () => {
    await byok.saveByok(record, false);
    expect(authJson().get('byok_accounts')).toEqual({ '7': entry(record, false) });
    expect(byok.activeByok()).toBeNull();
  });

  it('a failed save keeps the page state', async () => {
    bridge.failStore = true;
    await byok.saveByok(record, true);
    expect(byok.activeByok()).toEqual(record);
  });

  it('a change of account empties the page state at once and brings in the new account\'s own record', async () => {
    const bea = { ...record, key: 'sk-bea' };
    authJson().set('byok_accounts', { '7': entry(record, true), '9': entry(bea, true) });
    await byok.loadByok();
    expect(byok.activeByok()).toEqual(record);
    client.useClientStore.getState().clearAuth();
    expect(byok.useByokStore.getState()).toEqual({ config: null, enabled: false });
    signIn('8');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(byok.useByokStore.getState()).toEqual({ config: null, enabled: false });
    signIn('9');
    await vi.waitFor(() => expect(byok.activeByok()).toEqual(bea));
    signIn('7');
    await vi.waitFor(() => expect(byok.activeByok()).toEqual(record));
  });

  it('an answer that arrives after the account changed is not shown', async () => {
    authJson().set('byok_accounts', { '7': entry(record, true) });
    const loading = byok.loadByok();
    client.useClientStore.getState().clearAuth();
    signIn('8');
    await expect(loading).resolves.toEqual({ config: null, enabled: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(byok.activeByok()).toBeNull();
  });

  it.each([
    ['a record switched on', record, true],
    ['a record switched off', record, false],
    ['a flag alone', undefined, false],
  ])('%s stored before records had owners becomes the record of the first account that signs in, and no one else\'s', async (_name, config, enabled) => {
    client.useClientStore.getState().clearAuth();
    await byok.loadByok();
    const file = new Map<string, unknown>([['refresh_token', 'r']]);
    if (config !== undefined) file.set('byok_config', config);
    file.set('byok_enabled', enabled);
    bridge.stores.set('auth.json', file);
    signIn('11');
    const adopted = { ...(config !== undefined ? { byok_config: config } : {}), byok_enabled: enabled };
    await vi.waitFor(() => expect(authJson().get('byok_accounts')).toEqual({ '11': adopted }));
    expect([...authJson().keys()].sort()).toEqual(['byok_accounts', 'refresh_token']);
    expect(byok.useByokStore.getState()).toEqual({ config: config ?? null, enabled: config !== undefined && enabled });

    client.useClientStore.getState().clearAuth();
    signIn('12');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(byok.useByokStore.getState()).toEqual({ config: null, enabled: false });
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
