// Page state of the root component that several features share: the selected
// tab, the session feed, the saved-conversation count, the tour flag, the
// audio settings and the full-layout switch. Kept in a store so that each
// feature reads and changes it without threading it through the components.
import { create } from 'zustand';
import type { FeedItem } from '../feed';
import { inShell } from '../native';
import { readLocal } from './storage';

export type Tab = 'session' | 'saved' | 'settings';
export type AudioMode = 'cloud' | 'local';

export interface PageState {
  activeTab: Tab;
  feed: FeedItem[];
  savedCount: number;
  tourActive: boolean;
  audioMode: AudioMode;
  transcribeMic: boolean;
  showMore: boolean;
  setActiveTab(tab: Tab): void;
  /** Puts an item in front of the feed. */
  addToFeed(item: FeedItem): void;
  /** Replaces the feed with what `change` makes of it. */
  updateFeed(change: (feed: FeedItem[]) => FeedItem[]): void;
  setSavedCount(count: number | ((count: number) => number)): void;
  setTourActive(active: boolean): void;
  setAudioMode(mode: AudioMode): void;
  setTranscribeMic(on: boolean): void;
  setShowMore(on: boolean): void;
}

export function initialPageState() {
  return {
    activeTab: 'session' as Tab,
    feed: [] as FeedItem[],
    savedCount: 0,
    tourActive: false,
    audioMode: (readLocal('ostrel_audio_mode') === 'local' ? 'local' : 'cloud') as AudioMode,
    transcribeMic: readLocal('ostrel_transcribe_mic') === '1',
    showMore: false,
  };
}

export const usePageStore = create<PageState>()((set) => ({
  ...initialPageState(),
  setActiveTab: (activeTab) => set({ activeTab }),
  addToFeed: (item) => set((s) => ({ feed: [item, ...s.feed] })),
  updateFeed: (change) => set((s) => ({ feed: change(s.feed) })),
  setSavedCount: (count) => set((s) => ({ savedCount: typeof count === 'function' ? count(s.savedCount) : count })),
  setTourActive: (tourActive) => set({ tourActive }),
  setAudioMode: (audioMode) => set({ audioMode }),
  setTranscribeMic: (transcribeMic) => set({ transcribeMic }),
  setShowMore: (showMore) => set({ showMore }),
}));

/** Local mode: inside the shell with the audio mode "local". */
export function isLocalAudio(state: Pick<PageState, 'audioMode'>): boolean {
  return inShell && state.audioMode === 'local';
}

/** Compact mode: a session is open, the full layout is closed and the guided tour is not running. */
export function compactMode(s: { sessionActive: boolean; showMore: boolean; tourActive: boolean }): boolean {
  return s.sessionActive && !s.showMore && !s.tourActive;
}
