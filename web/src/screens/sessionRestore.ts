// Bringing back the previous sign-in once the server answers.
import { getMe } from '../api/endpoints';
import { restoreSession } from '../api/request';
import { useClientStore } from '../state/clientStore';
import { loadByok } from '../state/byok';
import { useStartupStore } from './startupStore';

export async function runSessionRestore(): Promise<void> {
  const startup = useStartupStore;
  if (useClientStore.getState().isLoggedIn) {
    startup.getState().set({ restoreDone: true });
    return;
  }
  if (startup.getState().restoreAttempted) return;
  startup.getState().set({ restoreAttempted: true });
  loadByok().catch(() => {});
  try {
    if (await restoreSession()) {
      try {
        const me = await getMe();
        useClientStore.getState().setAuth({
          userId: String(me.user_id),
          email: me.email ?? '',
          displayName: me.display_name ?? '',
        });
      } catch {
        // Still signed out: the sign-in form follows.
      }
    }
  } catch {
    // Nothing to restore.
  }
  startup.getState().set({ restoreDone: true });
}
