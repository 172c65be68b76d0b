// Uploading one document: its text block for the AI requests and the
// server's prepared pairs.
import { prepareDocs } from '../api/endpoints';
import { errorText } from '../native';
import { useDocumentsStore, type PreparedQA } from './documentsStore';

export type DocType = 'resume' | 'job_description' | 'other';

export const DOC_TYPES: readonly { label: string; docType: DocType }[] = [
  { label: 'Resume', docType: 'resume' },
  { label: 'Job Desc', docType: 'job_description' },
  { label: 'Other', docType: 'other' },
];

/** How much of each file's text is kept for the AI requests. */
export const KEPT_CHARS = 3000;

export interface UploadEntry {
  name: string;
  status: string;
}

/** The block one file adds to the documents' text. */
export function documentBlock(name: string, docType: DocType, text: string): string {
  return `\n\n--- ${name} (${docType}) ---\n${text.slice(0, KEPT_CHARS)}`;
}

/** The status of an upload once the server has answered. */
export function preparedStatus(pairs: unknown): string {
  return Array.isArray(pairs) && pairs.length > 0 ? `${pairs.length} Q&As ready` : 'Loaded (raw text)';
}

/** Sets the status of every entry with this file name. */
export function withStatus(list: UploadEntry[], name: string, status: string): UploadEntry[] {
  return list.map((entry) => (entry.name === name ? { ...entry, status } : entry));
}

export type StatusColour = 'grn' | 'red' | 'amb';

export function statusColour(status: string): StatusColour {
  if (status.includes('ready')) return 'grn';
  if (status.includes('Error')) return 'red';
  return 'amb';
}

/**
 * Uploads one file: keeps the start of its text, asks the server for prepared
 * pairs and reports the status through `setUploads`.
 */
export async function uploadDocument(
  file: { name: string; text(): Promise<string> },
  docType: DocType,
  setUploads: (change: (list: UploadEntry[]) => UploadEntry[]) => void,
): Promise<void> {
  let text: string;
  try {
    text = await file.text();
  } catch (error) {
    setUploads((list) => [...list, { name: file.name, status: `Error: ${errorText(error)}` }]);
    return;
  }
  const docs = useDocumentsStore.getState();
  docs.appendRawText(documentBlock(file.name, docType, text));
  setUploads((list) => [...list, { name: file.name, status: 'preparing...' }]);
  try {
    const answer = await prepareDocs(text, docType);
    const pairs = (answer as { qa_pairs?: unknown } | null)?.qa_pairs;
    if (Array.isArray(pairs) && pairs.length > 0) docs.appendPreparedQAs(pairs as PreparedQA[]);
    setUploads((list) => withStatus(list, file.name, preparedStatus(pairs)));
  } catch (error) {
    setUploads((list) => withStatus(list, file.name, `Error: ${errorText(error)}`));
  }
}
