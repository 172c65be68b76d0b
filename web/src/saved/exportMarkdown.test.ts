import { describe, expect, it } from 'vitest';
import { exportConversationMarkdown, exportFileName, transcriptLines } from './exportMarkdown';
import { formatDateTime } from './format';

describe('exportFileName', () => {
  it.each([
    [{ id: 'abc-1' }, 'ostrel-abc-1.md'],
    [{ id: 42 }, 'ostrel-42.md'],
    [{ id: '' }, 'ostrel-convo.md'],
    [{ id: undefined as unknown as string }, 'ostrel-convo.md'],
    [{ id: '4\n6' }, 'ostrel-4_6.md'],
    [{ id: '4\r\n6' }, 'ostrel-4__6.md'],
    [{ id: '\u0000\t\u001f\u007f\u0085\u009f' }, 'ostrel-______.md'],
    [{ id: 'café — 7 (2)' }, 'ostrel-café — 7 (2).md'],
  ])('%j', (convo, expected) => {
    expect(exportFileName(convo)).toBe(expected);
  });
});

describe('exportConversationMarkdown', () => {
  it('writes an empty conversation with only the headings, date and duration', () => {
    expect(exportConversationMarkdown({ id: 'c1', title: 'Call', created_at: 'unparsable', duration_seconds: 0 })).toBe(
      '# Call\n\nDate: unparsable  \nDuration: 0s\n\n## Questions & Answers\n\n',
    );
  });

  it('writes "Ostrel session" for an empty title and keeps the date text of a missing time empty', () => {
    expect(exportConversationMarkdown({ id: 'c1', title: '', transcript: '', answers: [] })).toBe(
      '# Ostrel session\n\nDate:   \nDuration: 0s\n\n## Questions & Answers\n\n',
    );
  });

  it('writes trimmed non-empty transcript lines with Markdown line breaks and every answer', () => {
    const text = exportConversationMarkdown({
      id: 'c2',
      title: 'Interview',
      created_at: '2026-07-01 14:30:00.123456',
      duration_seconds: 3661,
      transcript: '  Them: Hello there  \n\n   \n    You: Hi!\r\nplain line\n',
      answers: [
        { question: 'Q one?', answer: '**Bold** first\n- item', model: 'openai/gpt-oss-120b' },
        { question: null, answer: null, model: '' },
        { question: 'Third', answer: 'Done', model: null },
      ],
    });
    expect(text.split('\n')).toEqual([
      '# Interview',
      '',
      `Date: ${formatDateTime('2026-07-01 14:30:00.123456')}  `,
      'Duration: 1h 1m',
      '',
      '## Transcript',
      '',
      'Them: Hello there  ',
      'You: Hi!  ',
      'plain line',
      '',
      '## Questions & Answers',
      '',
      '### Q1: Q one?',
      '**Bold** first',
      '- item',
      '_(via gpt-oss-120b)_',
      '',
      '### Q2: ',
      '',
      '',
      '',
      '### Q3: Third',
      'Done',
      '',
      '',
      '',
    ]);
    expect(text).not.toContain('\r');
    expect(text.endsWith('\n')).toBe(true);
  });
});

describe('transcriptLines', () => {
  it.each([
    ['', []],
    [null, []],
    ['a\n\n  b  \n \n', ['a', 'b']],
    ['Them: x\nYou: y', ['Them: x', 'You: y']],
  ])('%j', (text, expected) => {
    expect(transcriptLines(text)).toEqual(expected);
  });
});
