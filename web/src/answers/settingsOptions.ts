// The three answer settings as the choice lists show them.
import type { AnswerSettings, ExperienceLevel } from './answersStore';

export interface SettingList<K extends keyof AnswerSettings = keyof AnswerSettings> {
  key: K;
  label: string;
  tooltip: string;
  options: readonly { value: AnswerSettings[K]; label: string }[];
}

export const SETTING_LISTS: readonly SettingList[] = [
  {
    key: 'response_mode',
    label: 'Answer style',
    tooltip:
      "Controls how long and structured the AI's answers are — quick bullets, a short paragraph, or a fully detailed explanation.",
    options: [
      { value: 'bullets', label: '• Bullets' },
      { value: 'summary', label: '⚡ Short' },
      { value: 'verbose', label: '📝 Detailed' },
    ],
  },
  {
    key: 'experience_level',
    label: 'Experience level',
    tooltip: "Tunes answer depth and vocabulary to match the seniority you're interviewing (or being interviewed) for.",
    options: [
      { value: 'junior', label: '🟢 Beginner' },
      { value: 'associate', label: '🟡 Intermediate' },
      { value: 'senior', label: '🔴 Advanced' },
    ],
  },
  {
    key: 'question_type',
    label: 'Question type',
    tooltip:
      'Tells the AI what kind of question to expect, so it can prioritize the right kind of answer (behavioral vs. technical, etc.).',
    options: [
      { value: 'interview', label: '🎤 Interview' },
      { value: 'coding', label: '💻 Coding' },
      { value: 'general', label: '💬 General' },
    ],
  },
];

export const LEVEL_LINES: Readonly<Record<ExperienceLevel, string>> = {
  junior: 'Beginner: simpler language, more foundational explanations.',
  associate: 'Intermediate: assumes some hands-on experience, moderate depth.',
  senior: 'Advanced: concise, assumes deep expertise and system-level thinking.',
};

export const AUTO_DETECT_TOOLTIP =
  'When enabled, Ostrel listens for questions automatically and generates answers without you pressing Ask. Turn off if you prefer to type questions manually.';
