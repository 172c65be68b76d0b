// Bringing back the previous sign-in once the server answers, within a
// bounded time: a server that does not answer leaves the stored refresh
// token for the next start and shows the sign-in form with the reason. A
// renewal the server answers after that time still takes the user in, unless
// the user has signed in some other way meanwhile: the tokens it brought are
// then the ones held, and the form must not say otherwise.
import { getMe } from '../api/endpoints';
import { restoreSession } from '../api/request';
import { tokens } from '../api/tokens';
import { useClientStore } from '../state/clientStore';
import { loadByok } from '../state/byok';
import { useStartupStore } from './startupStore';

/** The longest the restoring screen waits for the server. */
export const RESTORE_LIMIT_MS = 15_000;
export const RESTORE_FAILED_REASON = 'Your previous sign-in could not be restored right now. Please sign in again.';

export async function runSessionRestore(): Promise<void> {
  const startup = useStartupStore;
  if (useClientStore.getState().isLoggedIn) {
    startup.getState().set({ restoreDone: true });
    return;
  }
  if (startup.getState().restoreAttempted) return;
  startup.getState().set({ restoreAttempted: true });
  loadByok().catch(() => {});

  let gaveUp = false;
  const attempt = async (): Promise<void> => {
    try {
      if (!(await restoreSession())) return;
      if (useClientStore.getState().isLoggedIn) return;
      const me = await getMe();
      if (useClientStore.getState().isLoggedIn) return;
      useClientStore.getState().setAuth({
        userId: String(me.user_id),
        email: me.email ?? '',
        displayName: me.display_name ?? '',
      });
      if (gaveUp) startup.getState().set({ signInReason: '' });
    } catch {
      // Still signed out: the sign-in form follows.
    }
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      gaveUp = true;
      resolve();
    }, RESTORE_LIMIT_MS);
  });
  await Promise.race([attempt(), limit]);
  clearTimeout(timer);

  // A refresh token still held was not refused, only not checked: it stays
  // in auth.json for the next start.
  if (!useClientStore.getState().isLoggedIn && tokens.refreshToken && !startup.getState().signInReason) {
    startup.getState().set({ signInReason: RESTORE_FAILED_REASON });
  }
  startup.getState().set({ restoreDone: true });
}
