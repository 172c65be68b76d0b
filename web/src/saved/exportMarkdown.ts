// The Markdown export of a saved conversation and its download.
import { formatDateTime, formatDuration, shortModelName } from './format';
import type { ConversationRecord } from './types';

/** Transcript lines as shown and exported: trimmed, empty lines dropped. */
export function transcriptLines(transcript: string | null | undefined): string[] {
  return (transcript ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/**
 * "ostrel-{id}.md" with every control character of the id as "_": the web
 * view does not treat a link whose download name holds a line break as a
 * download, it opens the file in place of the page.
 */
export function exportFileName(convo: Pick<ConversationRecord, 'id'>): string {
  const id = convo.id === undefined || convo.id === null || convo.id === '' ? 'convo' : String(convo.id);
  return `ostrel-${id.replace(/[\u0000-\u001f\u007f-\u009f]/g, '_')}.md`;
}

/** The whole Markdown text; every line ends with a line feed. */
export function exportConversationMarkdown(convo: ConversationRecord): string {
  const out: string[] = [
    `# ${convo.title || 'Ostrel session'}`,
    '',
    `Date: ${formatDateTime(convo.created_at)}  `,
    `Duration: ${formatDuration(convo.duration_seconds)}`,
    '',
  ];
  const lines = transcriptLines(convo.transcript);
  if (lines.length > 0) {
    out.push('## Transcript', '');
    lines.forEach((line, i) => out.push(i < lines.length - 1 ? `${line}  ` : line));
    out.push('');
  }
  out.push('## Questions & Answers', '');
  (convo.answers ?? []).forEach((a, i) => {
    out.push(`### Q${i + 1}: ${a.question ?? ''}`);
    out.push(a.answer ?? '');
    out.push(a.model ? `_(via ${shortModelName(a.model)})_` : '');
    out.push('');
  });
  return out.map((line) => `${line}\n`).join('');
}

/**
 * Hands the export to the web view as a download of a temporary link and
 * answers the file name and the link's address; the web view saves it into
 * the Downloads folder.
 */
export function downloadConversation(convo: ConversationRecord): { name: string; url: string } {
  const name = exportFileName(convo);
  const blob = new Blob([exportConversationMarkdown(convo)], { type: 'text/markdown' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
  return { name, url };
}
