// Formatting of server times, durations and model names for the Saved tab
// and the Markdown export.

// An ISO 8601 date, optionally with a time of day (seconds and a fraction
// after a point or a comma optional) and a zone: Z, or an offset written
// +hh:mm, +hhmm or +hh. Letters in either case.
const ISO_DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|([+-])(\d{2})(?::?(\d{2}))?)?)?$/i;

/**
 * A server time text as a date, or null when it is empty, not text or does
 * not parse. A time without a zone, and a date alone, are local time.
 */
export function parseServerTime(text: unknown): Date | null {
  if (typeof text !== 'string' || text === '') return null;
  const m = ISO_DATE_TIME.exec(text.trim().replace(' ', 'T'));
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map((part) => Number(part ?? 0));
  const ms = Number((m[7] ?? '').slice(0, 3).padEnd(3, '0'));
  // The fields as given, in UTC, to check them without a time zone's gaps.
  const fields = new Date(Date.UTC(year, month - 1, day, hour, minute, second, ms));
  fields.setUTCFullYear(year);
  if (fields.getUTCMonth() !== month - 1 || fields.getUTCDate() !== day || fields.getUTCHours() !== hour) return null;
  if (fields.getUTCMinutes() !== minute || fields.getUTCSeconds() !== second) return null;
  if (m[8] === undefined) {
    const local = new Date(year, month - 1, day, hour, minute, second, ms);
    local.setFullYear(year);
    return local;
  }
  const offsetMinutes = m[9] === undefined ? 0 : (m[9] === '-' ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11] ?? 0));
  if (m[9] !== undefined && (Number(m[10]) > 23 || Number(m[11] ?? 0) > 59)) return null;
  return new Date(fields.getTime() - offsetMinutes * 60_000);
}

/** The date alone (Jul 1, 2026), or the text up to its first blank or "T". */
export function formatShortDate(text: unknown): string {
  const date = parseServerTime(text);
  if (date) return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  return typeof text === 'string' ? text.split(/[ T]/)[0] : '';
}

/** Date and time (Jul 1, 2026, 2:30 PM), or the text unchanged (empty for a value that is not text). */
export function formatDateTime(text: unknown): string {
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
  return typeof text === 'string' ? text : '';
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
