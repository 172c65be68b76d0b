import { beforeEach, describe, expect, it } from 'vitest';
import type { FeedItem } from '../feed';
import { useAnswersStore } from '../answers/answersStore';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { useSavedStore } from '../saved/savedStore';
import { useSessionStore } from '../session/sessionStore';
import { demoConversations, demoFeed } from './demoData';
import { endTour, goToTourStep, nextTourStep, previousTourStep, startTour, useTourStore } from './tourStore';
import { tourSteps } from './tourSteps';

const ownFeed: FeedItem[] = [{ type: 'system', text: 'Session ended', id: 1 }];
const ownRows = [{ id: 'r1', title: 'Mine' }];
const ownConvo = { id: 'r1', title: 'Mine', transcript: 'Them: hi', answers: [] };

function setOwnState() {
  usePageStore.setState({ feed: ownFeed, savedCount: 9, activeTab: 'saved', tourActive: false });
  useSavedStore.setState({ savedList: ownRows, viewingConvo: ownConvo, detailTab: 'transcript', pendingDeleteId: null });
  useSessionStore.setState({ showSavePrompt: true });
  useAnswersStore.setState({ question: 'my half-typed question' });
  useClientStore.setState({ sessionActive: false });
}

function expectOwnState() {
  const page = usePageStore.getState();
  expect(page.feed).toBe(ownFeed);
  expect(page.savedCount).toBe(9);
  expect(page.activeTab).toBe('saved');
  expect(page.tourActive).toBe(false);
  expect(useSavedStore.getState().savedList).toBe(ownRows);
  expect(useSavedStore.getState().viewingConvo).toBe(ownConvo);
  expect(useSavedStore.getState().detailTab).toBe('answers');
  expect(useSessionStore.getState().showSavePrompt).toBe(true);
  expect(useAnswersStore.getState().question).toBe('my half-typed question');
  expect(useTourStore.getState()).toMatchObject({ tourSnapshot: null, tourStep: 0 });
}

beforeEach(() => {
  useTourStore.setState({ tourStep: 0, tourSnapshot: null });
  setOwnState();
});

describe('tour steps and scenes', () => {
  it('has 24 steps; the scenes start at steps 10, 14, 15 and 16', () => {
    expect(tourSteps).toHaveLength(24);
    expect(tourSteps.map((s, i) => (s.scene ? `${i + 1}:${s.scene}` : null)).filter(Boolean)).toEqual([
      '10:feed',
      '11:feed',
      '12:feed',
      '13:feed',
      '14:save',
      '15:saved',
      '16:convo',
    ]);
  });

  it.each([
    [0, 'session', 0, false, 0, false],
    [8, 'session', 0, false, 0, false],
    [9, 'session', 7, false, 0, false],
    [13, 'session', 7, true, 0, false],
    [14, 'saved', 7, false, 1, false],
    [15, 'saved', 7, false, 1, true],
    [16, 'settings', 7, false, 1, false],
    [23, 'session', 7, false, 1, false],
  ] as const)('step index %i: tab %s, %i feed items, save prompt %s, %i saved, detail %s', (n, tab, feed, prompt, saved, detail) => {
    startTour();
    useSavedStore.setState({ detailTab: 'transcript', pendingDeleteId: 'x' });
    goToTourStep(n);
    const page = usePageStore.getState();
    expect(page.activeTab).toBe(tab);
    expect(page.feed).toHaveLength(feed);
    expect(useSessionStore.getState().showSavePrompt).toBe(prompt);
    expect(page.savedCount).toBe(saved);
    expect(useSavedStore.getState().savedList).toEqual(saved ? demoConversations : []);
    expect(useSavedStore.getState().viewingConvo).toBe(detail ? demoConversations[0] : null);
    expect(useSavedStore.getState()).toMatchObject({ detailTab: 'answers', pendingDeleteId: null });
    expect(useTourStore.getState().tourStep).toBe(n);
  });

  it('shows the demonstration feed newest first', () => {
    startTour();
    goToTourStep(9);
    expect(usePageStore.getState().feed.map((i) => i.id)).toEqual([9007, 9006, 9005, 9004, 9003, 9002, 9001]);
    expect(demoFeed.filter((i) => i.type === 'answer')).toHaveLength(3);
  });
});

describe('startTour and endTour', () => {
  it('keeps the page state, empties the ask box and restores all of it at the end', () => {
    startTour();
    expect(usePageStore.getState().tourActive).toBe(true);
    expect(useAnswersStore.getState().question).toBe('');
    expect(usePageStore.getState().activeTab).toBe('session');
    expect(usePageStore.getState().feed).toEqual([]);
    goToTourStep(15);
    useAnswersStore.setState({ question: 'typed during the tour' });
    endTour();
    expectOwnState();
  });

  it('ends after the last step and goes back no further than the first', () => {
    startTour();
    previousTourStep();
    expect(useTourStore.getState().tourStep).toBe(0);
    for (let i = 0; i < 23; i++) nextTourStep();
    expect(useTourStore.getState().tourStep).toBe(23);
    nextTourStep();
    expectOwnState();
  });

  it('does nothing during a session or while the tour runs', () => {
    useClientStore.setState({ sessionActive: true });
    startTour();
    expect(usePageStore.getState().tourActive).toBe(false);
    useClientStore.setState({ sessionActive: false });
    startTour();
    goToTourStep(5);
    startTour();
    expect(useTourStore.getState().tourStep).toBe(5);
    expect(useTourStore.getState().tourSnapshot?.question).toBe('my half-typed question');
  });

  it('restores empty defaults when the snapshot is missing', () => {
    usePageStore.setState({ tourActive: true, activeTab: 'settings', feed: ownFeed, savedCount: 3 });
    endTour();
    expect(usePageStore.getState()).toMatchObject({ feed: [], savedCount: 0, activeTab: 'session', tourActive: false });
    expect(useSavedStore.getState()).toMatchObject({ savedList: [], viewingConvo: null });
    expect(useSessionStore.getState().showSavePrompt).toBe(false);
    expect(useAnswersStore.getState().question).toBe('');
  });
});
