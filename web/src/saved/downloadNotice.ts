// The export notice: what the shell reports about each download the page
// started, and the texts the notice shows for it.

/** The event in which the shell reports how one of the page's downloads ended. */
export const DOWNLOAD_FINISHED_EVENT = 'download-finished';

/** The shell's report: the download's address and either the saved file's name or the reason it was not saved. */
export interface DownloadReport {
  url?: string;
  fileName?: string;
  error?: string;
}

/** What the notice shows: a file name and, for a download that was not saved, the reason. */
export interface DownloadNotice {
  downloadNotice: string;
  downloadError: string;
}

/** The notice for a report about the export that asked for `requestedName`. */
export function noticeFromReport(report: DownloadReport, requestedName: string): DownloadNotice {
  if (typeof report.fileName === 'string' && report.fileName !== '') {
    return { downloadNotice: report.fileName, downloadError: '' };
  }
  const reason = typeof report.error === 'string' && report.error !== '' ? report.error : 'The download failed.';
  return { downloadNotice: requestedName, downloadError: reason };
}

/** The notice's first line. */
export function noticeHeadline(notice: DownloadNotice): string {
  return notice.downloadError === '' ? `✓ Saved as ${notice.downloadNotice}` : `✗ Couldn't save ${notice.downloadNotice}`;
}
