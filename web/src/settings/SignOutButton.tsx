// Sign Out at the bottom of the Settings tab.
import { useClientStore } from '../state/clientStore';
import { useDocumentsStore } from '../documents/documentsStore';
import { usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { signOut } from '../screens/signOut';
import { useSessionStore } from '../session/sessionStore';
import { tintedColours } from '../ui/styles';

export function signOutFromSettings(): void {
  const session = useSessionStore.getState();
  if (session.sessionBusy) return;
  session.set({ sessionBusy: true });
  usePageStore.getState().updateFeed(() => []);
  useDocumentsStore.getState().clearDocuments();
  useClientStore.getState().clearAuth();
  signOut().catch(() => {});
  useSessionStore.getState().set({ sessionBusy: false });
}

export function SignOutButton() {
  const { c } = useTheme();
  const sessionBusy = useSessionStore((s) => s.sessionBusy);
  return (
    <button
      type="button"
      onClick={signOutFromSettings}
      style={{
        width: '100%',
        padding: '8px',
        marginBottom: '8px',
        fontSize: '12px',
        fontWeight: 600,
        borderRadius: '8px',
        ...tintedColours(c.red, c.redG),
        opacity: sessionBusy ? 0.5 : 1,
      }}
    >
      Sign Out
    </button>
  );
}
