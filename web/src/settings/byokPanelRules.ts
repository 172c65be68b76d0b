// Rules of the own-key panel: the provider presets, the preset of a stored
// record, the keyboard-driven provider list and the current record.
import type { ByokConfig } from '../state/byok';

export interface ProviderPreset {
  label: string;
  base_url: string;
  model: string;
}

export const providerPresets: ProviderPreset[] = [
  { label: 'OpenAI', base_url: 'https://api.openai.com/v1/chat/completions', model: 'gpt-4o-mini' },
  { label: 'Groq', base_url: 'https://api.groq.com/openai/v1/chat/completions', model: 'openai/gpt-oss-120b' },
  {
    label: 'Fireworks',
    base_url: 'https://api.fireworks.ai/inference/v1/chat/completions',
    model: 'accounts/fireworks/models/gpt-oss-120b',
  },
  { label: 'Together', base_url: 'https://api.together.xyz/v1/chat/completions', model: 'openai/gpt-oss-120b' },
  { label: 'Cerebras', base_url: 'https://api.cerebras.ai/v1/chat/completions', model: 'gpt-oss-120b' },
  { label: 'OpenRouter', base_url: 'https://openrouter.ai/api/v1/chat/completions', model: 'openai/gpt-oss-120b' },
  { label: 'DeepSeek', base_url: 'https://api.deepseek.com/v1/chat/completions', model: 'deepseek-chat' },
];

/** Index of "Custom…", the entry after the presets. */
export const CUSTOM_INDEX = providerPresets.length;

export const providerLabels: string[] = [...providerPresets.map((p) => p.label), 'Custom…'];

/** The first preset with the record's base URL, else "Custom…". */
export function presetIndexFor(baseUrl: string): number {
  const index = providerPresets.findIndex((p) => p.base_url === baseUrl);
  return index < 0 ? CUSTOM_INDEX : index;
}

/**
 * The highlighted entry after Arrow Down (+1) or Arrow Up (−1), wrapping
 * around; from no highlight (−1) Down goes to the second entry and Up to the last.
 */
export function moveHighlight(highlight: number, step: 1 | -1, count: number = providerLabels.length): number {
  if (highlight < 0) return step === 1 ? 1 % count : count - 1;
  return (highlight + step + count) % count;
}

/** The three fields trimmed, and whether none is empty. */
export function currentRecord(baseUrl: string, model: string, key: string): { record: ByokConfig; complete: boolean } {
  const record = { base_url: baseUrl.trim(), model: model.trim(), key: key.trim() };
  return { record, complete: record.base_url !== '' && record.model !== '' && record.key !== '' };
}
