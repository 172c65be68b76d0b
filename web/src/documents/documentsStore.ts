// The user's documents as the AI requests use them: prepared question/answer
// pairs and the start of each file's text. They outlive the documents panel.
import { create } from 'zustand';

export interface PreparedQA {
  q: string;
  a: string;
}

export interface DocumentsState {
  preparedQAs: PreparedQA[];
  rawDocText: string;
  appendRawText(block: string): void;
  appendPreparedQAs(pairs: PreparedQA[]): void;
  /** Forgets every document (at sign-in and sign-out). */
  clearDocuments(): void;
}

export const useDocumentsStore = create<DocumentsState>()((set) => ({
  preparedQAs: [],
  rawDocText: '',
  appendRawText: (block) => set((s) => ({ rawDocText: s.rawDocText + block })),
  appendPreparedQAs: (pairs) => set((s) => ({ preparedQAs: [...s.preparedQAs, ...pairs] })),
  clearDocuments: () => set({ preparedQAs: [], rawDocText: '' }),
}));
