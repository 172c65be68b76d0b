// State of the live session that lives as long as the page (never on disk,
// except the session context, which is kept in local storage for each
// account: another account never sees it).
import { create } from 'zustand';
import { signedInAccount, useClientStore } from '../state/clientStore';
import { readLocal, removeLocal, writeLocal } from '../state/storage';
import type { CloudRecognizer } from './cloudRecognizer';

/** Where a context stored before contexts had owners is; it becomes the first signed-in account's. */
export const SESSION_CONTEXT_KEY = 'ostrel_session_context';
export const SESSION_CONTEXT_MAX = 120;

/** The local-storage key of an account's session context. */
export function sessionContextKey(account: string): string {
  return `${SESSION_CONTEXT_KEY}:${account}`;
}

/** The account's stored context (none without an account), taking over one stored without an owner. */
export function storedSessionContext(account: string | null): string {
  if (account === null) return '';
  const key = sessionContextKey(account);
  let text = readLocal(key);
  const unowned = readLocal(SESSION_CONTEXT_KEY);
  if (unowned !== null) {
    if (text === null) {
      writeLocal(key, unowned);
      text = unowned;
    }
    removeLocal(SESSION_CONTEXT_KEY);
  }
  return (text ?? '').slice(0, SESSION_CONTEXT_MAX);
}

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
  /** The start at work waits on the speech model download. */
  startAwaitsModel: boolean;
  /** Stop has called off the start at work. */
  startCalledOff: boolean;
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
    startAwaitsModel: false,
    startCalledOff: false,
    sessionId: null,
    sessionStartedAt: 0,
    elapsedSeconds: 0,
    statusText: '',
    showSavePrompt: false,
    contextPromptShown: false,
    sessionContext: storedSessionContext(signedInAccount()),
    recognizer: null,
  };
}

export const useSessionStore = create<SessionState>()((set) => ({
  ...initialSessionState(),
  set: (patch) => set(patch),
  setSessionContext: (text) => {
    const sessionContext = text.slice(0, SESSION_CONTEXT_MAX);
    // Without an account (the guided tour) the text lives in page memory only.
    const account = signedInAccount();
    if (account !== null) writeLocal(sessionContextKey(account), sessionContext);
    set({ sessionContext });
  },
}));

// A change of account shows that account's own context.
useClientStore.subscribe((state, previous) => {
  const account = signedInAccount(state);
  if (account !== signedInAccount(previous)) useSessionStore.setState({ sessionContext: storedSessionContext(account) });
});

export function sessionState(): SessionState {
  return useSessionStore.getState();
}
