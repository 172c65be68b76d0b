// State and operations of the Saved tab: the fetched list, paging, the open
// conversation, delete confirmation and the export notice.
import { create } from 'zustand';
import { deleteConversationRequest, getConversation, listConversations, listConversationsBefore } from '../api/endpoints';
import { errorText } from '../native';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { type DownloadReport, noticeFromReport } from './downloadNotice';
import { downloadConversation } from './exportMarkdown';
import { appendOlder, countFromPage } from './savedRules';
import type { ConversationId, ConversationPage, ConversationRecord, ConversationSummary } from './types';

export type DetailTab = 'answers' | 'transcript';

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
  };
}

export const useSavedStore = create<SavedState>()((set) => ({
  ...initialSavedState(),
  set: (patch) => set(patch),
}));

const saved = () => useSavedStore.getState();
const page = () => usePageStore.getState();

function errorMessage(error: unknown, fallback: string): string {
  const text = error === undefined || error === null ? '' : errorText(error);
  return text || fallback;
}

/** Only the count, at sign-in; errors are ignored. */
export async function loadSavedCount(): Promise<void> {
  try {
    const body = (await listConversations()) as ConversationPage;
    page().setSavedCount(countFromPage(body?.conversations, body?.total));
  } catch {
    // The badge keeps its previous number.
  }
}

/** Replaces the list with the newest page; a failure changes nothing. */
export async function loadSavedList(): Promise<void> {
  try {
    const body = (await listConversations()) as ConversationPage;
    saved().set({ savedList: body?.conversations ?? [], savedHasMore: body?.has_more === true });
    page().setSavedCount(countFromPage(body?.conversations, body?.total));
  } catch {
    // The list stays as it was.
  }
}

export async function loadMoreConversations(): Promise<void> {
  const { loadingMore, savedList } = saved();
  if (loadingMore || page().tourActive || savedList.length === 0) return;
  saved().set({ loadingMore: true });
  try {
    const body = (await listConversationsBefore(String(savedList[savedList.length - 1].id))) as ConversationPage;
    saved().set({
      savedList: appendOlder(saved().savedList, body?.conversations ?? []),
      savedHasMore: body?.has_more === true,
    });
    if (body?.total !== undefined && body?.total !== null) page().setSavedCount(body.total);
  } catch (error) {
    useClientStore.getState().setError(errorMessage(error, "Couldn't load more conversations."));
  } finally {
    saved().set({ loadingMore: false });
  }
}

export async function openConversation(row: ConversationSummary): Promise<void> {
  if (saved().pendingDeleteId === row.id) return;
  saved().set({ pendingDeleteId: null, detailTab: 'answers' });
  if (page().tourActive) {
    saved().set({ viewingConvo: row as ConversationRecord });
    return;
  }
  try {
    const record = (await getConversation(String(row.id))) as ConversationRecord;
    saved().set({ viewingConvo: record });
  } catch {
    // The list stays.
  }
}

export async function deleteConversation(id: ConversationId): Promise<void> {
  saved().set({ pendingDeleteId: null });
  if (page().tourActive) return;
  try {
    await deleteConversationRequest(String(id));
    saved().set({ savedList: saved().savedList.filter((row) => row.id !== id) });
    page().setSavedCount((count) => count - 1);
  } catch (error) {
    useClientStore.getState().setError(errorMessage(error, "Couldn't delete the conversation."));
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

function showNotice(patch: { downloadNotice: string; downloadError: string }): void {
  saved().set(patch);
  setTimeout(() => saved().set({ downloadNotice: '', downloadError: '' }), 5000);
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
  saved().set({ viewingConvo: null });
}
