// State and operations of the Saved tab: the fetched list, paging, the open
// conversation, delete confirmation and the export notice.
import { create } from 'zustand';
import { deleteConversationRequest, getConversation, listConversations, listConversationsBefore } from '../api/endpoints';
import { errorText } from '../native';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { type DownloadReport, noticeFromReport } from './downloadNotice';
import { downloadConversation } from './exportMarkdown';
import { appendOlder, countFromPage, type ListLoad } from './savedRules';
import type { ConversationId, ConversationPage, ConversationRecord, ConversationSummary } from './types';

export type DetailTab = 'answers' | 'transcript';

/**
 * A failed action, shown beside its control until dismissed or the next try:
 * under the Load more button, or under the row that could not be deleted or
 * opened.
 */
export type ActionFailure = { text: string } & ({ action: 'load-more' } | { action: 'delete' | 'open'; id: ConversationId });

export interface SavedState {
  savedList: ConversationSummary[];
  savedHasMore: boolean;
  loadingMore: boolean;
  pendingDeleteId: ConversationId | null;
  viewingConvo: ConversationRecord | null;
  detailTab: DetailTab;
  downloadNotice: string;
  /** Why the download of `downloadNotice` was not saved; empty when it was. */
  downloadError: string;
  downloadsPath: string;
  listLoad: ListLoad;
  /** Why the list could not be loaded (with `listLoad` "failed"). */
  listError: string;
  /** Whether the server has told `savedCount` for the signed-in account. */
  countKnown: boolean;
  /** A failed load more, delete or open, shown beside its control. */
  actionFailure: ActionFailure | null;
  set(patch: Partial<Omit<SavedState, 'set'>>): void;
}

export function initialSavedState() {
  return {
    savedList: [] as ConversationSummary[],
    savedHasMore: false,
    loadingMore: false,
    pendingDeleteId: null as ConversationId | null,
    viewingConvo: null as ConversationRecord | null,
    detailTab: 'answers' as DetailTab,
    downloadNotice: '',
    downloadError: '',
    downloadsPath: '',
    listLoad: 'idle' as ListLoad,
    listError: '',
    countKnown: false,
    actionFailure: null as ActionFailure | null,
  };
}

export const useSavedStore = create<SavedState>()((set) => ({
  ...initialSavedState(),
  set: (patch) => set(patch),
}));

const saved = () => useSavedStore.getState();
const page = () => usePageStore.getState();

// The account the shown list, record and count belong to (none before the
// first sign-in of the page), and a number that changes with every sign-in
// and sign-out: an answer to a request sent under another number belongs to
// an account that is no longer signed in and is dropped.
let owner: string | null = null;
let account = 0;
// The newest list load: only its answer is shown.
let listLoads = 0;
// The user's last click on a row, or away from the open conversation: only
// the answer to that click is shown.
let opens = 0;

/** Whether an answer to a request sent under `sentUnder` may still be shown. */
const current = (sentUnder: number) => sentUnder === account;

function onAccountChange(isLoggedIn: boolean, userId: string): void {
  account += 1;
  if (!isLoggedIn) return;
  if (owner !== null && owner !== userId) {
    saved().set({ ...initialSavedState(), downloadsPath: saved().downloadsPath });
    page().setSavedCount(0);
  }
  owner = userId;
}

useClientStore.subscribe((state, previous) => {
  if (state.isLoggedIn !== previous.isLoggedIn || state.userId !== previous.userId) {
    onAccountChange(state.isLoggedIn, state.userId);
  }
});
if (useClientStore.getState().isLoggedIn) owner = useClientStore.getState().userId;

function errorMessage(error: unknown, fallback: string): string {
  const text = error === undefined || error === null ? '' : errorText(error);
  return text || fallback;
}

/** A failed delete or load more: in the error banner of the Session tab and beside its control. */
function reportActionFailure(failure: ActionFailure): void {
  useClientStore.getState().setError(failure.text);
  saved().set({ actionFailure: failure });
}

function setCount(count: number): void {
  page().setSavedCount(count);
  saved().set({ countKnown: true });
}

/** Only the count, at sign-in; errors are ignored. */
export async function loadSavedCount(): Promise<void> {
  const sentUnder = account;
  try {
    const body = (await listConversations()) as ConversationPage;
    if (current(sentUnder)) setCount(countFromPage(body?.conversations, body?.total));
  } catch {
    // The badge keeps its previous number.
  }
}

/**
 * Replaces the list with the newest page. A failure keeps the rows shown and
 * says that the list could not be loaded, so an empty list is never taken
 * for an account without saved conversations.
 */
export async function loadSavedList(): Promise<void> {
  const sentUnder = account;
  const load = ++listLoads;
  const newest = () => current(sentUnder) && load === listLoads;
  saved().set({ listLoad: 'loading', listError: '', actionFailure: null });
  try {
    const body = (await listConversations()) as ConversationPage;
    if (!newest()) return;
    saved().set({ savedList: body?.conversations ?? [], savedHasMore: body?.has_more === true, listLoad: 'loaded' });
    setCount(countFromPage(body?.conversations, body?.total));
  } catch (error) {
    if (newest()) saved().set({ listLoad: 'failed', listError: errorMessage(error, '') });
  }
}

export async function loadMoreConversations(): Promise<void> {
  const { loadingMore, savedList } = saved();
  if (loadingMore || page().tourActive || savedList.length === 0) return;
  const sentUnder = account;
  saved().set({ loadingMore: true, actionFailure: null });
  try {
    const body = (await listConversationsBefore(String(savedList[savedList.length - 1].id))) as ConversationPage;
    if (!current(sentUnder)) return;
    saved().set({
      savedList: appendOlder(saved().savedList, body?.conversations ?? []),
      savedHasMore: body?.has_more === true,
    });
    if (body?.total !== undefined && body?.total !== null) setCount(body.total);
  } catch (error) {
    if (current(sentUnder)) {
      reportActionFailure({ action: 'load-more', text: errorMessage(error, "Couldn't load more conversations.") });
    }
  } finally {
    if (current(sentUnder)) saved().set({ loadingMore: false });
  }
}

/**
 * Opens a row in the detail view. Each click sends its own request and the
 * last click wins: the answer or failure of an earlier click, or of a click
 * the user has since left (Back, another tab), is dropped. A failure keeps
 * the list and says so under the row.
 */
export async function openConversation(row: ConversationSummary): Promise<void> {
  if (saved().pendingDeleteId === row.id) return;
  const open = ++opens;
  saved().set({ pendingDeleteId: null, detailTab: 'answers', actionFailure: null });
  if (page().tourActive) {
    saved().set({ viewingConvo: row as ConversationRecord });
    return;
  }
  const sentUnder = account;
  const newest = () => current(sentUnder) && open === opens;
  try {
    const record = (await getConversation(String(row.id))) as ConversationRecord;
    if (newest()) saved().set({ viewingConvo: record });
  } catch (error) {
    if (newest()) {
      saved().set({ actionFailure: { action: 'open', id: row.id, text: errorMessage(error, "Couldn't open the conversation.") } });
    }
  }
}

export async function deleteConversation(id: ConversationId): Promise<void> {
  saved().set({ pendingDeleteId: null });
  if (page().tourActive) return;
  const sentUnder = account;
  saved().set({ actionFailure: null });
  try {
    await deleteConversationRequest(String(id));
    if (!current(sentUnder)) return;
    saved().set({ savedList: saved().savedList.filter((row) => row.id !== id) });
    page().setSavedCount((count) => count - 1);
  } catch (error) {
    if (current(sentUnder)) reportActionFailure({ action: 'delete', id, text: errorMessage(error, "Couldn't delete the conversation.") });
  }
}

/** Exports waiting for the shell's report, by their link's address. */
const pendingExports = new Map<string, string>();
let reportsListening = false;

/** Whether the shell's download reports reach the page (set once it listens). */
export function setDownloadReportsListening(listening: boolean): void {
  reportsListening = listening;
  if (!listening) pendingExports.clear();
}

// The timer that ends the notice shown now: a newer notice replaces it, so
// each notice shows for its full 5 s.
let noticeTimer: ReturnType<typeof setTimeout> | undefined;

function showNotice(patch: { downloadNotice: string; downloadError: string }): void {
  saved().set(patch);
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => saved().set({ downloadNotice: '', downloadError: '' }), 5000);
}

/**
 * Exports the open conversation. The notice shows for 5 s: with the file name
 * the shell saved it under, or why it was not saved, once the shell reports;
 * without the shell's reports, with the export's own name at once.
 */
export function exportOpenConversation(): void {
  const convo = saved().viewingConvo;
  if (!convo) return;
  const { name, url } = downloadConversation(convo);
  if (reportsListening) pendingExports.set(url, name);
  else showNotice({ downloadNotice: name, downloadError: '' });
}

/** Shows the notice for a report about one of the page's exports; other reports are ignored. */
export function applyDownloadReport(report: DownloadReport): void {
  const url = typeof report?.url === 'string' ? report.url : '';
  const name = pendingExports.get(url);
  if (name === undefined) return;
  pendingExports.delete(url);
  showNotice(noticeFromReport(report, name));
}

/** Leaves the detail view; used by "← Back" and by switching tabs. */
export function closeConversation(): void {
  opens += 1;
  saved().set({ viewingConvo: null });
}
