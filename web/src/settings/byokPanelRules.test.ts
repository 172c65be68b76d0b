import { describe, expect, it } from 'vitest';
import { CUSTOM_INDEX, currentRecord, moveHighlight, presetIndexFor, providerLabels, providerPresets } from './byokPanelRules';

describe('provider presets', () => {
  it('lists seven presets with their paths and models, then "Custom…"', () => {
    expect(providerPresets.map((p) => [p.label, new URL(p.base_url).pathname, p.model])).toEqual([
      ['OpenAI', '/v1/chat/completions', 'gpt-4o-mini'],
      ['Groq', '/openai/v1/chat/completions', 'openai/gpt-oss-120b'],
      ['Fireworks', '/inference/v1/chat/completions', 'accounts/fireworks/models/gpt-oss-120b'],
      ['Together', '/v1/chat/completions', 'openai/gpt-oss-120b'],
      ['Cerebras', '/v1/chat/completions', 'gpt-oss-120b'],
      ['OpenRouter', '/api/v1/chat/completions', 'openai/gpt-oss-120b'],
      ['DeepSeek', '/v1/chat/completions', 'deepseek-chat'],
    ]);
    for (const p of providerPresets) expect(new URL(p.base_url).protocol).toBe('https:');
    expect(providerLabels[CUSTOM_INDEX]).toBe('Custom…');
  });

  it.each([
    ['https://api.groq.com/openai/v1/chat/completions', 1],
    ['https://api.deepseek.com/v1/chat/completions', 6],
    ['https://api.groq.com/openai/v1/chat/completions/', CUSTOM_INDEX],
    ['http://127.0.0.1:9/v1/chat/completions', CUSTOM_INDEX],
    ['', CUSTOM_INDEX],
  ])('%j selects entry %i', (url, index) => expect(presetIndexFor(url)).toBe(index));
});

describe('moveHighlight', () => {
  it.each([
    [-1, 1, 1],
    [-1, -1, 7],
    [0, 1, 1],
    [7, 1, 0],
    [0, -1, 7],
    [3, -1, 2],
  ] as const)('from %i by %i goes to %i', (from, step, to) => expect(moveHighlight(from, step)).toBe(to));
});

describe('currentRecord', () => {
  it.each([
    [' https://x/v1 ', ' m ', ' k ', { base_url: 'https://x/v1', model: 'm', key: 'k' }, true],
    ['https://x/v1', 'm', '   ', { base_url: 'https://x/v1', model: 'm', key: '' }, false],
    ['', '', '', { base_url: '', model: '', key: '' }, false],
  ])('%j %j %j', (u, m, k, record, complete) => expect(currentRecord(u, m, k)).toEqual({ record, complete }));
});
