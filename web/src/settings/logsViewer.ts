// The logs viewer of the About card: the log file's path and its last lines.
import { create } from 'zustand';
import { invokeCommand } from '../native';

export interface LogsViewerState {
  open: boolean;
  path: string;
  text: string;
}

export const useLogsViewerStore = create<LogsViewerState>()(() => ({ open: false, path: '', text: '' }));

/** Opens the viewer at once and fills it; until the answers arrive it shows what it showed last. */
export async function openLogsViewer(): Promise<void> {
  useLogsViewerStore.setState({ open: true });
  if (!invokeCommand) {
    useLogsViewerStore.setState({ path: '(desktop app only)', text: 'Logs are only available in the desktop app.' });
    return;
  }
  try {
    const [path, text] = await Promise.all([invokeCommand<string>('get_log_path'), invokeCommand<string>('get_recent_logs', { lines: 20 })]);
    useLogsViewerStore.setState({ path: String(path ?? ''), text: text ? String(text) : 'No logs yet.' });
  } catch {
    useLogsViewerStore.setState({ path: '', text: "Couldn't read logs." });
  }
}

export function closeLogsViewer(): void {
  useLogsViewerStore.setState({ open: false });
}
