// The guided tour: its step, the snapshot of the page state it replaces with
// demonstration data, and the way in, through and out.
import { create } from 'zustand';
import type { FeedItem } from '../feed';
import { askBoxText, setAskBoxText } from '../answers/answersStore';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import type { Tab } from '../state/pageStore';
import { useSavedStore } from '../saved/savedStore';
import type { ConversationRecord, ConversationSummary } from '../saved/types';
import { useSessionStore } from '../session/sessionStore';
import { demoConversations, demoFeedNewestFirst } from './demoData';
import { firstStepWithScene, tourSteps } from './tourSteps';

export interface TourSnapshot {
  feed: FeedItem[];
  savedList: ConversationSummary[];
  savedCount: number;
  viewingConvo: ConversationRecord | null;
  activeTab: Tab;
  showSavePrompt: boolean;
  question: string;
}

export interface TourState {
  tourStep: number;
  tourSnapshot: TourSnapshot | null;
}

export const useTourStore = create<TourState>()(() => ({ tourStep: 0, tourSnapshot: null }));

/** Starts the tour from its first step, keeping what it replaces; not during a session or a running tour. */
export function startTour(): void {
  if (useClientStore.getState().sessionActive || usePageStore.getState().tourActive) return;
  const page = usePageStore.getState();
  const saved = useSavedStore.getState();
  useTourStore.setState({
    tourSnapshot: {
      feed: page.feed,
      savedList: saved.savedList,
      savedCount: page.savedCount,
      viewingConvo: saved.viewingConvo,
      activeTab: page.activeTab,
      showSavePrompt: useSessionStore.getState().showSavePrompt,
      question: askBoxText(),
    },
  });
  setAskBoxText('');
  usePageStore.setState({ tourActive: true });
  goToTourStep(0);
}

/** Shows step n with the demonstration data it needs. */
export function goToTourStep(n: number): void {
  const step = tourSteps[n];
  if (!step) return;
  const withSaved = n >= firstStepWithScene('saved');
  usePageStore.setState({
    activeTab: step.tab,
    feed: n >= firstStepWithScene('feed') ? demoFeedNewestFirst() : [],
    savedCount: withSaved ? 1 : 0,
  });
  useSessionStore.getState().set({ showSavePrompt: step.scene === 'save' });
  useSavedStore.getState().set({
    savedList: withSaved ? demoConversations : [],
    viewingConvo: step.scene === 'convo' ? demoConversations[0] : null,
    detailTab: 'answers',
    pendingDeleteId: null,
  });
  useTourStore.setState({ tourStep: n });
}

/** Ends the tour and puts back everything it replaced. */
export function endTour(): void {
  const snap = useTourStore.getState().tourSnapshot;
  usePageStore.setState({
    feed: snap?.feed ?? [],
    savedCount: snap?.savedCount ?? 0,
    activeTab: snap?.activeTab ?? 'session',
    tourActive: false,
  });
  useSavedStore.getState().set({
    savedList: snap?.savedList ?? [],
    viewingConvo: snap?.viewingConvo ?? null,
    detailTab: 'answers',
  });
  useSessionStore.getState().set({ showSavePrompt: snap?.showSavePrompt ?? false });
  setAskBoxText(snap?.question ?? '');
  useTourStore.setState({ tourSnapshot: null, tourStep: 0 });
}

export function nextTourStep(): void {
  const { tourStep } = useTourStore.getState();
  if (tourStep >= tourSteps.length - 1) endTour();
  else goToTourStep(tourStep + 1);
}

export function previousTourStep(): void {
  goToTourStep(Math.max(0, useTourStore.getState().tourStep - 1));
}
