// ClientStore: the page's one client store.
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

function hasSessionToken(): boolean {
  try {
    return sessionStorage.getItem('_t') !== null;
  } catch {
    return false;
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
  return { ...signedOutState(), isLoggedIn: hasSessionToken(), interimText: '', error: null };
}

export const useClientStore = create<ClientState>()((set) => ({
  ...initialClientState(),
  setAuth: ({ userId, email, displayName }) => set({ isLoggedIn: true, userId, email, displayName }),
  clearAuth: () => {
    try {
      sessionStorage.removeItem('_t');
      sessionStorage.removeItem('_rt');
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
