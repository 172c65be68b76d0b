// Formatting of server times, durations and model names for the Saved tab
// and the Markdown export.

// The date-time forms the web platform parses the same way everywhere: a date,
// optionally a time with up to three fraction digits, optionally a zone.
const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,3})?)?(?:Z|[+-]\d{2}:\d{2})?)?$/;

/** A server time text as a date, or null when it is empty or does not parse. */
export function parseServerTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const iso = text
    .trim()
    .replace(' ', 'T')
    .replace(/\.(\d{3})\d+/, '.$1');
  if (!ISO_DATE_TIME.test(iso)) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The date alone (Jul 1, 2026), or the text up to its first blank or "T". */
export function formatShortDate(text: string | null | undefined): string {
  const date = parseServerTime(text);
  if (date) return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  return (text ?? '').split(/[ T]/)[0];
}

/** Date and time (Jul 1, 2026, 2:30 PM), or the text unchanged. */
export function formatDateTime(text: string | null | undefined): string {
  const date = parseServerTime(text);
  if (date) {
    return date.toLocaleString(undefined, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
    });
  }
  return text ?? '';
}

/** Seconds as "42s", "8m" or "1h 1m"; missing or non-numeric values count as 0. */
export function formatDuration(seconds: number | string | null | undefined): string {
  const value = Math.round(Number(seconds ?? 0));
  const t = Number.isFinite(value) ? Math.max(0, value) : 0;
  if (t < 60) return `${t}s`;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

/** The part of a model identifier after its last "/". */
export function shortModelName(model: string | null | undefined): string {
  if (!model) return '';
  return model.slice(model.lastIndexOf('/') + 1);
}
