// The context text every AI request carries: the session context, the latest
// questions and answers of the feed and the user's documents.
import type { AnswerItem, FeedItem } from '../feed';
import type { PreparedQA } from '../documents/documentsStore';

export interface ContextSources {
  sessionContext: string;
  feed: readonly FeedItem[];
  preparedQAs: readonly PreparedQA[];
  rawDocText: string;
}

/** The text form of a value that should be text (none becomes empty). */
export function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  return String(value);
}

export function answerItems(feed: readonly FeedItem[]): AnswerItem[] {
  return feed.filter((item): item is AnswerItem => item.type === 'answer');
}

/** Questions of the answers in the feed, newest first, the empty ones left out. */
export function answeredQuestions(feed: readonly FeedItem[]): string[] {
  return answerItems(feed)
    .map((a) => asText(a.question))
    .filter((q) => q !== '');
}

/** The 4 newest answers, oldest first, each with the start of its answer. */
export function recentQA(feed: readonly FeedItem[]): string {
  return answerItems(feed)
    .slice(0, 4)
    .reverse()
    .map((a) => `Q: ${asText(a.question)}\nA: ${asText(a.answer).slice(0, 200)}`)
    .join('\n\n');
}

export function preparedText(preparedQAs: readonly PreparedQA[], rawDocText: string): string {
  if (preparedQAs.length > 0) return preparedQAs.map((p) => `Q: ${p.q}\nA: ${p.a}`).join('\n\n');
  if (rawDocText !== '') return `## UPLOADED DOCUMENTS (use these to answer questions):\n${rawDocText.slice(0, 4000)}`;
  return '';
}

export function buildContext({ sessionContext, feed, preparedQAs, rawDocText }: ContextSources): string {
  const parts: string[] = [];
  const context = sessionContext.trim();
  if (context !== '') parts.push(`SESSION CONTEXT: ${context}`);
  const previous = answeredQuestions(feed)
    .slice(0, 10)
    .reverse()
    .map((q, i) => `${i + 1}. ${q}`);
  if (previous.length > 0) parts.push(`PREVIOUS QUESTIONS:\n${previous.join('\n')}`);
  const recent = recentQA(feed);
  if (recent !== '') parts.push(`RECENT Q&A:\n${recent}`);
  const prepared = preparedText(preparedQAs, rawDocText);
  if (prepared !== '') parts.push(prepared);
  return parts.join('\n\n');
}
