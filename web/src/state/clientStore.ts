// ClientStore: the page's one client store. The signed-in account's id is
// also kept in session storage (_uid) beside the tokens, so a reload of the
// page still knows whose settings are whose.
import { create } from 'zustand';

export interface AuthFields {
  userId: string;
  email: string;
  displayName: string;
}

export interface ClientState extends AuthFields {
  isLoggedIn: boolean;
  detectInterval: number;
  sessionActive: boolean;
  isListening: boolean;
  interimText: string;
  error: string | null;
  setAuth(auth: AuthFields): void;
  clearAuth(): void;
  setSessionActive(active: boolean): void;
  setListening(listening: boolean): void;
  setInterim(text: string): void;
  setError(error: string | null): void;
  clearTranscripts(): void;
}

const ACCOUNT_KEY = '_uid';

function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

// What signing out resets: the account and the session's state.
function signedOutState() {
  return {
    isLoggedIn: false,
    userId: '',
    email: '',
    displayName: '',
    detectInterval: 8,
    sessionActive: false,
    isListening: false,
  };
}

export function initialClientState() {
  const isLoggedIn = readSession('_t') !== null;
  const userId = isLoggedIn ? (readSession(ACCOUNT_KEY) ?? '') : '';
  return { ...signedOutState(), isLoggedIn, userId, interimText: '', error: null };
}

/** The id of the signed-in account; none while signed out or when the account is not known. */
export function signedInAccount(state: Pick<ClientState, 'isLoggedIn' | 'userId'> = useClientStore.getState()): string | null {
  return state.isLoggedIn && state.userId !== '' ? state.userId : null;
}

export const useClientStore = create<ClientState>()((set) => ({
  ...initialClientState(),
  setAuth: ({ userId, email, displayName }) => {
    try {
      sessionStorage.setItem(ACCOUNT_KEY, userId);
    } catch {
      // A reload will not know the account; its settings then wait for the next sign-in.
    }
    set({ isLoggedIn: true, userId, email, displayName });
  },
  clearAuth: () => {
    try {
      sessionStorage.removeItem('_t');
      sessionStorage.removeItem('_rt');
      sessionStorage.removeItem(ACCOUNT_KEY);
    } catch {
      // Session storage that cannot be written holds nothing to remove.
    }
    set(signedOutState());
  },
  setSessionActive: (sessionActive) => set({ sessionActive }),
  setListening: (isListening) => set({ isListening }),
  setInterim: (interimText) => set({ interimText }),
  setError: (error) => set({ error }),
  clearTranscripts: () => set({ interimText: '' }),
}));
