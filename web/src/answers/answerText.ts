// How much of an answer the page shows. An AI server may send far more text
// than anyone reads beside a call, and laying out megabytes of it stalls the
// page; the saved record and the export keep the whole answer.

/** The most characters (UTF-16 code units) of one answer that are shown. */
export const SHOWN_ANSWER_LIMIT = 100_000;

const count = new Intl.NumberFormat('en-US');

/** The part of an answer that is shown and, when the rest was cut, the line that says so. */
export interface ShownAnswerText {
  text: string;
  cutNote: string | null;
}

export function readableAnswer(text: string): ShownAnswerText {
  if (text.length <= SHOWN_ANSWER_LIMIT) return { text, cutNote: null };
  let end = SHOWN_ANSWER_LIMIT;
  // Never split a character written as two code units.
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return {
    text: text.slice(0, end),
    cutNote: `Answer cut: showing the first ${count.format(end)} of ${count.format(text.length)} characters.`,
  };
}

/** Lets a word longer than its line, such as a long address or a run of symbols, wrap anywhere. */
export const WRAP_LONG_WORDS = { overflowWrap: 'anywhere' } as const;
