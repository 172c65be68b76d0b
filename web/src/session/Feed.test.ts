import { describe, expect, it } from 'vitest';
import type { FeedItem } from '../feed';
import { emptyFeedText, feedKeys } from './Feed';

const notice = (id: number): FeedItem => ({ type: 'system', text: 'n', id });

describe('feed keys', () => {
  it('keep each item its key when new items come in front, also for shared ids', () => {
    const old = [notice(5), notice(5), notice(4)];
    const before = feedKeys(old);
    const after = feedKeys([notice(5), ...old]);
    expect(after.slice(1)).toEqual(before);
    expect(new Set(after).size).toBe(4);
  });
});

describe('empty feed', () => {
  it.each([
    [0, 'Upload documents and start a session.'],
    [3, '3 Q&As pre-loaded. Start a session.'],
  ])('%i prepared answers', (n, text) => {
    expect(emptyFeedText(n)).toBe(text);
  });
});
