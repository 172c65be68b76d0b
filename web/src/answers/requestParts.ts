// What the AI requests take from the page state at the moment they are sent.
import type { AnswerSettings as RequestSettings } from '../api/endpoints';
import { useDocumentsStore } from '../documents/documentsStore';
import { usePageStore } from '../state/pageStore';
import { useSessionStore } from '../session/sessionStore';
import { useAnswersStore, type AnswerSettings } from './answersStore';
import { buildContext } from './context';

export function requestSettings(s: AnswerSettings = useAnswersStore.getState().answerSettings): RequestSettings {
  return { responseMode: s.response_mode, experienceLevel: s.experience_level, questionType: s.question_type };
}

/** The context text built from the feed and documents of this moment. */
export function currentContext(): string {
  const { preparedQAs, rawDocText } = useDocumentsStore.getState();
  return buildContext({
    sessionContext: useSessionStore.getState().sessionContext,
    feed: usePageStore.getState().feed,
    preparedQAs,
    rawDocText,
  });
}

/** The message the banner shows for a failed ask: the server's detail message, else the error's. */
export function detailMessage(error: unknown): string {
  const data = (error as { data?: unknown } | null)?.data;
  if (typeof data === 'object' && data !== null && 'message' in data) return String((data as { message: unknown }).message);
  const message = (error as { message?: unknown } | null)?.message;
  return message !== undefined ? String(message) : String(error);
}
