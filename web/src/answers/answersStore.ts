// State of question detection and asking: the Auto-detect switch, the answer
// settings, the ask box and its in-flight flag. Page memory only.
import { create } from 'zustand';

export type ResponseMode = 'bullets' | 'summary' | 'verbose';
export type ExperienceLevel = 'junior' | 'associate' | 'senior';
export type QuestionType = 'interview' | 'coding' | 'general';

export interface AnswerSettings {
  response_mode: ResponseMode;
  experience_level: ExperienceLevel;
  question_type: QuestionType;
}

export const DEFAULT_ANSWER_SETTINGS: AnswerSettings = {
  response_mode: 'bullets',
  experience_level: 'senior',
  question_type: 'interview',
};

export interface AnswersState {
  autoDetect: boolean;
  answerSettings: AnswerSettings;
  /** The ask box text. */
  question: string;
  asking: boolean;
  /** The transcript line whose text was put into the ask box with "✎". */
  editedLineId: number | null;
  set(patch: Partial<Omit<AnswersState, 'set' | 'setSetting'>>): void;
  setSetting<K extends keyof AnswerSettings>(key: K, value: AnswerSettings[K]): void;
}

export function initialAnswersState() {
  return {
    autoDetect: true,
    answerSettings: { ...DEFAULT_ANSWER_SETTINGS },
    question: '',
    asking: false,
    editedLineId: null,
  };
}

export const useAnswersStore = create<AnswersState>()((set) => ({
  ...initialAnswersState(),
  set: (patch) => set(patch),
  setSetting: (key, value) => set((s) => ({ answerSettings: { ...s.answerSettings, [key]: value } })),
}));

/** The ask box text (the guided tour keeps and restores it). */
export function askBoxText(): string {
  return useAnswersStore.getState().question;
}

export function setAskBoxText(text: string): void {
  useAnswersStore.setState({ question: text });
}
