import { describe, expect, it } from 'vitest';
import { appendOlder, countFromPage, downloadLocation, loadMoreText, rowSubtitle, rowTitle, savedBadge, savedHeading, showLoadMore, speakerLine } from './savedRules';

describe('saved list texts', () => {
  it.each([
    [0, 0, true, 'Saved Conversations (0)'],
    [5, 2, true, 'Saved Conversations (5)'],
    [1, 3, true, 'Saved Conversations (3)'],
    // A count the server has not told is no number at all, never "(0)".
    [0, 0, false, 'Saved Conversations'],
    [1, 0, false, 'Saved Conversations'],
  ])('heading with count %i, %i rows, count known %s', (count, rows, known, expected) => {
    expect(savedHeading(count, rows, known)).toBe(expected);
  });

  it.each([
    [47, true, 47],
    [0, true, 0],
    // After a save with the count unknown the store holds 1: no badge.
    [1, false, 0],
  ])('badge with count %i, count known %s', (count, known, expected) => {
    expect(savedBadge(count, known)).toBe(expected);
  });

  it.each([
    [{ id: 1, title: '' }, 'Untitled'],
    [{ id: 1 }, 'Untitled'],
    [{ id: 1, title: 'Call' }, 'Call'],
  ])('title of %j', (row, expected) => expect(rowTitle(row)).toBe(expected));

  it.each([
    [{ id: 1, created_at: 'junk text', answer_count: 1, duration_seconds: 59.6 }, 'junk · 1 answer · 1m'],
    [{ id: 1, created_at: '2026-07-01T10:00', answer_count: 0, duration_seconds: 5 }, 'Jul 1, 2026 · 0 answers · 5s'],
    [{ id: 1, created_at: 'x', answer_count: 2 }, 'x · 2 answers · 0s'],
    [{ id: 1, created_at: 'x' }, 'x ·  answers · 0s'],
    // A time that is not text is an unknown time; the row still shows.
    [{ id: 1, created_at: 1751380200, answer_count: 2, duration_seconds: 60 }, ' · 2 answers · 1m'],
    [{ id: 1, created_at: { at: 'now' }, answer_count: 1 }, ' · 1 answer · 0s'],
  ])('subtitle of %j', (row, expected) => expect(rowSubtitle(row)).toBe(expected));

  it.each([
    [true, 3, false, true],
    [false, 3, false, false],
    [true, 0, false, false],
    [true, 3, true, false],
  ])('load more shown (more %s, rows %i, tour %s): %s', (more, rows, tour, expected) => {
    expect(showLoadMore(more, rows, tour)).toBe(expected);
  });

  it.each([
    [true, 10, 3, 'Loading...'],
    [false, 10, 3, 'Load more (7 older)'],
    [false, 2, 3, 'Load more (0 older)'],
  ])('load more text', (loading, count, rows, expected) => {
    expect(loadMoreText(loading, count, rows)).toBe(expected);
  });
});

describe('appendOlder', () => {
  it('appends only rows whose id is not listed, in response order', () => {
    const list = [{ id: 'a' }, { id: 'b' }];
    expect(appendOlder(list, [{ id: 'b' }, { id: 'd' }, { id: 'a' }, { id: 'c' }, { id: 'd' }]).map((r) => r.id)).toEqual([
      'a',
      'b',
      'd',
      'c',
    ]);
  });

  it('compares ids as they are: the number 1 is not the text "1"', () => {
    expect(appendOlder([{ id: 1 }], [{ id: '1' }, { id: 1 }]).map((r) => r.id)).toEqual([1, '1']);
  });
});

describe('countFromPage', () => {
  it.each([
    [[1, 2], 7, 7],
    [[1, 2], undefined, 2],
    [[1, 2], null, 2],
    [undefined, undefined, 0],
    [[], 0, 0],
  ])('%j with total %j', (rows, total, expected) => {
    expect(countFromPage(rows, total)).toBe(expected);
  });
});

describe('speakerLine', () => {
  it.each([
    ['You: hello', 'You', 'hello'],
    ['Them:   spaced', 'Them', 'spaced'],
    ['Them:', 'Them', ''],
    ['Younger: no', null, 'Younger: no'],
    ['you: lower', null, 'you: lower'],
    ['Plain line', null, 'Plain line'],
  ])('%j', (line, speaker, text) => {
    expect(speakerLine(line)).toEqual({ speaker, text });
  });
});

describe('downloadLocation', () => {
  it.each([
    ['C:\\Users\\dana\\Downloads', 'ostrel-7.md', 'C:\\Users\\dana\\Downloads\\ostrel-7.md'],
    ['/home/dana/Downloads', 'ostrel-7.md', '/home/dana/Downloads/ostrel-7.md'],
  ])('%j + %j', (folder, name, expected) => expect(downloadLocation(folder, name)).toBe(expected));
});
