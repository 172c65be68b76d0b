// State of the live session that lives as long as the page (never on disk,
// except the session context, which is kept in local storage).
import { create } from 'zustand';
import { readLocal, writeLocal } from '../state/storage';
import type { CloudRecognizer } from './cloudRecognizer';

export const SESSION_CONTEXT_KEY = 'ostrel_session_context';
export const SESSION_CONTEXT_MAX = 120;

export interface SessionState {
  /** Final lines of the other side in this session. */
  fullTranscript: string;
  /** Final text of the other side not yet offered to question detection. */
  pendingText: string;
  /** When the last detection was sent (ms; 0 = never). */
  lastDetectAt: number;
  detectBusy: boolean;
  /** A start, stop, save or sign-out is at work. */
  sessionBusy: boolean;
  starting: boolean;
  sessionId: string | null;
  /** When the audio source of the current session started (ms; 0 = not yet). */
  sessionStartedAt: number;
  elapsedSeconds: number;
  statusText: string;
  showSavePrompt: boolean;
  contextPromptShown: boolean;
  sessionContext: string;
  recognizer: CloudRecognizer | null;
  set(patch: Partial<SessionFields>): void;
  setSessionContext(text: string): void;
}

export type SessionFields = Omit<SessionState, 'set' | 'setSessionContext'>;

export function initialSessionState(): SessionFields {
  return {
    fullTranscript: '',
    pendingText: '',
    lastDetectAt: 0,
    detectBusy: false,
    sessionBusy: false,
    starting: false,
    sessionId: null,
    sessionStartedAt: 0,
    elapsedSeconds: 0,
    statusText: '',
    showSavePrompt: false,
    contextPromptShown: false,
    sessionContext: (readLocal(SESSION_CONTEXT_KEY) ?? '').slice(0, SESSION_CONTEXT_MAX),
    recognizer: null,
  };
}

export const useSessionStore = create<SessionState>()((set) => ({
  ...initialSessionState(),
  set: (patch) => set(patch),
  setSessionContext: (text) => {
    const sessionContext = text.slice(0, SESSION_CONTEXT_MAX);
    writeLocal(SESSION_CONTEXT_KEY, sessionContext);
    set({ sessionContext });
  },
}));

export function sessionState(): SessionState {
  return useSessionStore.getState();
}
