// Effects of the Saved tab from page start: the Downloads folder, the
// shell's download reports and the saved count at each sign-in.
import { useEffect } from 'preact/hooks';
import { invokeCommand, listenEvent, logToNative } from '../native';
import { useClientStore } from '../state/clientStore';
import { DOWNLOAD_FINISHED_EVENT, type DownloadReport } from './downloadNotice';
import { applyDownloadReport, loadSavedCount, setDownloadReportsListening, useSavedStore } from './savedStore';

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

/** Listens, inside the shell, to the reports of how the page's downloads ended. */
export function useDownloadReports(): void {
  useEffect(() => {
    const listen = listenEvent;
    if (!listen) return undefined;
    let gone = false;
    let unlisten: (() => void) | undefined;
    listen<DownloadReport>(DOWNLOAD_FINISHED_EVENT, (event) => applyDownloadReport(event.payload ?? {})).then(
      (stop) => {
        if (gone) return stop();
        unlisten = stop;
        setDownloadReportsListening(true);
      },
      (error) => logToNative(`Could not listen to ${DOWNLOAD_FINISHED_EVENT}: ${String(error)}`),
    );
    return () => {
      gone = true;
      setDownloadReportsListening(false);
      unlisten?.();
    };
  }, []);
}

/** At page start when signed in, and at every sign-in: the saved count from the server. */
export function useSavedSignInEffects(): void {
  const isLoggedIn = useClientStore((s) => s.isLoggedIn);
  useEffect(() => {
    if (isLoggedIn) void loadSavedCount();
  }, [isLoggedIn]);
}
