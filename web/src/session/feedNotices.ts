// Items this feature puts into the feed: transcript lines and short notices.
import { clockTime, lineId, type FeedItem } from '../feed';
import { usePageStore } from '../state/pageStore';

export function addToFeed(item: FeedItem): void {
  usePageStore.getState().addToFeed(item);
}

/** A one-line notice; its id is the current time in milliseconds (plus `idOffset`). */
export function addNotice(text: string, idOffset = 0): void {
  addToFeed({ type: 'system', text, id: Date.now() + idOffset });
}

/** A notice whose id has a random fraction, like a transcript line. */
export function addLineNotice(text: string): void {
  addToFeed({ type: 'system', text, id: lineId() });
}

export function addTranscriptLine(text: string, speaker?: 'you'): void {
  addToFeed(
    speaker
      ? { type: 'transcript', text, time: clockTime(), id: lineId(), speaker }
      : { type: 'transcript', text, time: clockTime(), id: lineId() },
  );
}
