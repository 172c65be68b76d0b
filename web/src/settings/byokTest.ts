// The one test request to the user's own OpenAI-compatible endpoint, sent by
// the page itself.
import { errorText } from '../native';
import type { ByokConfig } from '../state/byok';

export const BYOK_TEST_TIMEOUT_MS = 20_000;

export interface ByokTestResult {
  ok: boolean;
  message: string;
}

function errorMessageOf(text: string): string | null {
  try {
    const body = JSON.parse(text) as { error?: { message?: unknown } } | null;
    const message = body?.error?.message;
    return typeof message === 'string' ? message : message === undefined || message === null ? null : String(message);
  } catch {
    return null;
  }
}

export async function testByokEndpoint(config: ByokConfig): Promise<ByokTestResult> {
  const { base_url, model, key } = config;
  if (!base_url || !model || !key) return { ok: false, message: 'Fill in endpoint URL, model, and key first.' };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), BYOK_TEST_TIMEOUT_MS);
  try {
    const response = await fetch(base_url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
      body: JSON.stringify({ model, messages: [{ role: 'user', content: 'ping' }], max_tokens: 1 }),
      signal: controller.signal,
    });
    if (response.status >= 200 && response.status <= 299) return { ok: true, message: `Works — ${model} responded.` };
    const detail = errorMessageOf(await response.text()) ?? `HTTP ${response.status}`;
    return { ok: false, message: `Failed: ${detail}` };
  } catch (error) {
    if (controller.signal.aborted) return { ok: false, message: 'Timed out (20s) — check the endpoint URL.' };
    return { ok: false, message: `Could not reach endpoint: ${errorText(error)}` };
  } finally {
    clearTimeout(timer);
  }
}
