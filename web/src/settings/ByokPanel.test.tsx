import { bridge } from '../../test/inShellBridge';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authStore } from '../native';
import { useByokStore } from '../state/byok';
import { useClientStore } from '../state/clientStore';
import { themeOf, useThemeStore } from '../state/theme';
import { ByokPanel } from './ByokPanel';

const GROQ = 'https://api.groq.com/openai/v1/chat/completions';
const OPENAI = 'https://api.openai.com/v1/chat/completions';
const DEEPSEEK = 'https://api.deepseek.com/v1/chat/completions';

function authFile(): Map<string, unknown> {
  if (!bridge.stores.has('auth.json')) bridge.stores.set('auth.json', new Map());
  return bridge.stores.get('auth.json')!;
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 40; i++) await Promise.resolve();
  });

// The signed-in account's own entry in auth.json.
const ACCOUNT = '7';
function stored(): Record<string, unknown> {
  const entries = authFile().get('byok_accounts') as Record<string, Record<string, unknown>> | undefined;
  return entries?.[ACCOUNT] ?? {};
}

const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const endpoint = () => input('https://api.example.com/v1/chat/completions');
const model = () => input('model-name');
const apiKey = () => input('sk-…');
const provider = () => document.querySelector<HTMLButtonElement>('button[aria-haspopup="listbox"]')!;
const highlighted = () => document.querySelector('[data-highlighted]')?.textContent?.replace('✓', '') ?? null;

async function showPanel() {
  render(<ByokPanel />);
  await flush();
}

function type(el: HTMLInputElement, value: string) {
  fireEvent.input(el, { target: { value } });
}

beforeAll(async () => {
  // The store interface is loaded once, on first use.
  await (await authStore())!.get('byok_config');
});

beforeEach(async () => {
  authFile().clear();
  useClientStore.getState().setAuth({ userId: ACCOUNT, email: 'dana@example.com', displayName: 'Dana' });
  await flush();
  useByokStore.setState({ config: null, enabled: false });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the own-key panel', () => {
  it('starts with the first preset, an empty key and the switch off', async () => {
    await showPanel();
    expect(provider().textContent).toContain('OpenAI');
    expect(endpoint().value).toBe(OPENAI);
    expect(model().value).toBe('gpt-4o-mini');
    expect(apiKey().value).toBe('');
    expect(apiKey().type).toBe('password');
    expect(screen.getByText('Off')).toBeTruthy();
    expect(apiKey().getAttribute('autocomplete')).toBe('off');
  });

  it.each([
    ['a preset with its own model', { base_url: GROQ, model: 'my-model', key: 'gsk-1' }, true, 'Groq', 'On'],
    ['no preset', { base_url: 'https://llm.example/v1/chat/completions', model: 'm', key: 'k' }, false, 'Custom…', 'Off'],
  ])('fills the fields from a stored record matching %s', async (_name, config, enabled, label, state) => {
    authFile().set('byok_accounts', { [ACCOUNT]: { byok_config: config, byok_enabled: enabled } });
    await showPanel();
    expect(provider().textContent).toContain(label);
    expect([endpoint().value, model().value, apiKey().value]).toEqual([config.base_url, config.model, config.key]);
    expect(screen.getByText(state)).toBeTruthy();
  });

  it('takes a preset\'s URL and model, keeps the key, and "Custom…" changes no field', async () => {
    await showPanel();
    type(apiKey(), 'sk-typed');
    fireEvent.click(provider());
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'OpenAI✓',
      'Groq',
      'Fireworks',
      'Together',
      'Cerebras',
      'OpenRouter',
      'DeepSeek',
      'Custom…',
    ]);
    fireEvent.mouseDown(screen.getByRole('option', { name: 'DeepSeek' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect([endpoint().value, model().value, apiKey().value]).toEqual([DEEPSEEK, 'deepseek-chat', 'sk-typed']);
    type(model(), 'deepseek-reasoner');
    fireEvent.click(provider());
    fireEvent.mouseDown(screen.getByRole('option', { name: 'Custom…' }));
    expect(provider().textContent).toContain('Custom…');
    expect([endpoint().value, model().value, apiKey().value]).toEqual([DEEPSEEK, 'deepseek-reasoner', 'sk-typed']);
  });

  it('works the provider list from the keyboard, wrapping around', async () => {
    await showPanel();
    fireEvent.keyDown(provider(), { key: 'ArrowDown' });
    expect(screen.getByRole('listbox')).toBeTruthy();
    expect(highlighted()).toBe('OpenAI');
    fireEvent.keyDown(provider(), { key: 'ArrowUp' });
    expect(highlighted()).toBe('Custom…');
    fireEvent.keyDown(provider(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('OpenAI');
    fireEvent.keyDown(provider(), { key: 'ArrowDown' });
    fireEvent.keyDown(provider(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('Fireworks');
    fireEvent.keyDown(provider(), { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(endpoint().value).toBe('https://api.fireworks.ai/inference/v1/chat/completions');
    expect(model().value).toBe('accounts/fireworks/models/gpt-oss-120b');
    // Opening again highlights the selected entry; leaving the list clears the highlight,
    // from which Down goes to the second entry and Up to the last.
    fireEvent.keyDown(provider(), { key: 'ArrowUp' });
    expect(highlighted()).toBe('Fireworks');
    fireEvent.mouseLeave(screen.getByRole('listbox'));
    expect(highlighted()).toBeNull();
    fireEvent.keyDown(provider(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('Groq');
    fireEvent.mouseLeave(screen.getByRole('listbox'));
    fireEvent.keyDown(provider(), { key: 'ArrowUp' });
    expect(highlighted()).toBe('Custom…');
    fireEvent.mouseEnter(screen.getByRole('option', { name: 'Together' }));
    fireEvent.keyDown(provider(), { key: ' ' });
    expect(provider().textContent).toContain('Together');
  });

  it('closes the list on Escape and on a press outside the provider block', async () => {
    await showPanel();
    fireEvent.click(provider());
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(provider());
    fireEvent.mouseDown(model());
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(provider());
    fireEvent.click(provider());
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('shows and hides the key', async () => {
    await showPanel();
    fireEvent.click(screen.getByText('Show'));
    expect(apiKey().type).toBe('text');
    fireEvent.click(screen.getByText('Hide'));
    expect(apiKey().type).toBe('password');
  });

  it('saves the record and the switch by the rules', async () => {
    vi.useFakeTimers();
    await showPanel();
    const save = screen.getByText('Save') as HTMLButtonElement;
    // Switch on with no key: the switch shows On, the stored flag stays false and no record is kept.
    fireEvent.click(screen.getByRole('checkbox'));
    await flush();
    expect(screen.getByText('On')).toBeTruthy();
    expect(stored().byok_enabled).toBe(false);
    expect('byok_config' in stored()).toBe(false);
    expect(save.disabled).toBe(true);
    type(apiKey(), '  sk-123  ');
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await flush();
    expect(stored().byok_config).toEqual({ base_url: OPENAI, model: 'gpt-4o-mini', key: 'sk-123' });
    expect(stored().byok_enabled).toBe(true);
    expect(useByokStore.getState()).toEqual({ config: { base_url: OPENAI, model: 'gpt-4o-mini', key: 'sk-123' }, enabled: true });
    expect(screen.getByText('Saved ✓')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(screen.queryByText('Saved ✓')).toBeNull();
    // Switching off stores the flag at once, keeping the record.
    fireEvent.click(screen.getByRole('checkbox'));
    await flush();
    expect(stored().byok_enabled).toBe(false);
    expect(stored().byok_config).toEqual({ base_url: OPENAI, model: 'gpt-4o-mini', key: 'sk-123' });
    // Off with an incomplete record: Save removes the stored record.
    type(apiKey(), '');
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await flush();
    expect('byok_config' in stored()).toBe(false);
    expect(stored().byok_enabled).toBe(false);
  });
});

describe('the endpoint test in the panel', () => {
  async function ready() {
    await showPanel();
    type(endpoint(), 'https://llm.example/v1/chat/completions');
    type(model(), 'm-1');
    type(apiKey(), 'sk-1');
  }

  it('is disabled until every field is filled', async () => {
    await showPanel();
    expect((screen.getByText('Test') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [200, '{}', 'Works — m-1 responded.', true],
    [401, '{"error":{"message":"Invalid API Key"}}', 'Failed: Invalid API Key', false],
    [401, '<html>Unauthorized</html>', 'Failed: HTTP 401', false],
  ])('status %i shows its message', async (status, body, message, ok) => {
    const fetch = vi.fn(async () => new Response(body, { status }));
    vi.stubGlobal('fetch', fetch);
    await ready();
    fireEvent.click(screen.getByText('Test'));
    expect(screen.getByText('Testing…')).toBeTruthy();
    await flush();
    const result = screen.getByRole('status');
    expect(result.textContent).toBe(message);
    const { c } = themeOf(useThemeStore.getState());
    expect(result.style.color).toBe(ok ? c.grn : c.red);
    expect(fetch).toHaveBeenCalledTimes(1);
    type(model(), 'm-2');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('gives up after 20 s', async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) =>
            init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))),
          ),
      ),
    );
    await ready();
    fireEvent.click(screen.getByText('Test'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(19_999);
    });
    expect(screen.getByText('Testing…')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByRole('status').textContent).toBe('Timed out (20s) — check the endpoint URL.');
    expect(screen.getByText('Test')).toBeTruthy();
  });
});
