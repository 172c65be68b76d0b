// The end of a sign-in the server no longer accepts (its refresh token was
// refused): the audio of a running session stops, the main screen's data
// goes, and the sign-in screen follows at once with the reason.
import { useEffect } from 'preact/hooks';
import { whenSignInRefused } from '../api/request';
import { useDocumentsStore } from '../documents/documentsStore';
import { stopAudioSource } from '../session/sessionOps';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { useStartupStore } from './startupStore';

export const SIGN_IN_EXPIRED_REASON = 'Your sign-in has expired. Please sign in again.';

export function endRefusedSignIn(): void {
  useStartupStore.getState().set({ restoreDone: true, signInReason: SIGN_IN_EXPIRED_REASON });
  const client = useClientStore.getState();
  if (!client.isLoggedIn) return;
  if (client.sessionActive) void stopAudioSource(() => {});
  usePageStore.getState().updateFeed(() => []);
  useDocumentsStore.getState().clearDocuments();
  client.clearAuth();
}

export function useSignInExpiry(): void {
  useEffect(() => whenSignInRefused(endRefusedSignIn), []);
}
