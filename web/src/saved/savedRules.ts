// Texts and list rules of the Saved tab.
import { formatDuration, formatShortDate } from './format';
import type { ConversationSummary } from './types';

/**
 * The list's heading: with the number of saved conversations once the server
 * has told it for the signed-in account, without a number while it has not
 * (before the first answer, or when every count request failed).
 */
export function savedHeading(savedCount: number, rows: number, countKnown: boolean): string {
  return countKnown ? `Saved Conversations (${Math.max(savedCount, rows)})` : 'Saved Conversations';
}

/**
 * The Saved tab's badge (shown when above 0): the saved count once the server
 * has told it, none while it has not (a save would otherwise count up from a
 * false 0).
 */
export function savedBadge(savedCount: number, countKnown: boolean): number {
  return countKnown ? savedCount : 0;
}

/** Where the first page of the list stands for the signed-in account. */
export type ListLoad = 'idle' | 'loading' | 'loaded' | 'failed';

/**
 * What the list shows under its heading: its rows, a loading line while the
 * first page is on its way, the empty text only for a list the server
 * answered as empty, or nothing beside the load error.
 */
export function listView(rows: number, listLoad: ListLoad, tourActive: boolean): 'rows' | 'loading' | 'empty' | 'none' {
  if (rows > 0) return 'rows';
  if (tourActive || listLoad === 'loaded') return 'empty';
  return listLoad === 'failed' ? 'none' : 'loading';
}

export function rowTitle(row: ConversationSummary): string {
  return row.title || 'Untitled';
}

/** The line under a row's title: date · answers · duration. */
export function rowSubtitle(row: ConversationSummary): string {
  const count = row.answer_count ?? '';
  const answers = `${count} answer${row.answer_count === 1 ? '' : 's'}`;
  return `${formatShortDate(row.created_at)} · ${answers} · ${formatDuration(row.duration_seconds)}`;
}

export function showLoadMore(hasMore: boolean, rows: number, tourActive: boolean): boolean {
  return hasMore && rows > 0 && !tourActive;
}

export function loadMoreText(loadingMore: boolean, savedCount: number, rows: number): string {
  return loadingMore ? 'Loading...' : `Load more (${Math.max(0, savedCount - rows)} older)`;
}

/** The list with every row of an older page appended whose id is not listed yet. */
export function appendOlder(list: ConversationSummary[], page: ConversationSummary[]): ConversationSummary[] {
  const ids = new Set(list.map((row) => row.id));
  const added: ConversationSummary[] = [];
  for (const row of page) {
    if (ids.has(row.id)) continue;
    ids.add(row.id);
    added.push(row);
  }
  return [...list, ...added];
}

/** The count a list response tells: its total, else the number of rows, else 0. */
export function countFromPage(conversations: unknown[] | null | undefined, total: number | null | undefined): number {
  return total ?? conversations?.length ?? 0;
}

/** A transcript line split into its speaker tag ("You" or "Them") and text. */
export function speakerLine(line: string): { speaker: 'You' | 'Them' | null; text: string } {
  const match = /^(You|Them):\s*(.*)$/s.exec(line);
  return match ? { speaker: match[1] as 'You' | 'Them', text: match[2] } : { speaker: null, text: line };
}

/**
 * The notice's second line: the Downloads folder and the file name, joined by
 * the folder's own separator (a backslash unless the folder is a POSIX path).
 */
export function downloadLocation(downloadsPath: string, fileName: string): string {
  return `${downloadsPath}${downloadsPath.startsWith('/') ? '/' : '\\'}${fileName}`;
}
