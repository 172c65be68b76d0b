// Effects of the Saved tab from page start: the Downloads folder and the
// saved count at each sign-in.
import { useEffect } from 'preact/hooks';
import { invokeCommand } from '../native';
import { useClientStore } from '../state/clientStore';
import { loadSavedCount, useSavedStore } from './savedStore';

/** Asks the shell once for the Downloads folder; an error leaves it empty. */
export function useDownloadsPath(): void {
  useEffect(() => {
    if (!invokeCommand) return;
    invokeCommand<string>('get_downloads_path').then(
      (path) => useSavedStore.getState().set({ downloadsPath: typeof path === 'string' ? path : '' }),
      () => {},
    );
  }, []);
}

/** At page start when signed in, and at every sign-in: the saved count from the server. */
export function useSavedSignInEffects(): void {
  const isLoggedIn = useClientStore((s) => s.isLoggedIn);
  useEffect(() => {
    if (isLoggedIn) void loadSavedCount();
  }, [isLoggedIn]);
}
