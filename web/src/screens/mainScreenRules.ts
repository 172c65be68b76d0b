// Rules of the main screen's frame: the header's avatar and name, the tab
// badges, compact mode and what a click on a tab does.
import type { FeedItem } from '../feed';
import { closeConversation, loadSavedList } from '../saved/savedStore';
import { useClientStore } from '../state/clientStore';
import { compactMode, usePageStore, type Tab } from '../state/pageStore';
import { PRODUCT_NAME } from '../config';

export function avatarLetter(displayName: string, email: string): string {
  return (displayName.charAt(0) || email.charAt(0) || PRODUCT_NAME.charAt(0)).toUpperCase();
}

export function headerName(displayName: string): string {
  return displayName || PRODUCT_NAME;
}

export function answerCount(feed: FeedItem[]): number {
  return feed.filter((item) => item.type === 'answer').length;
}

export function useCompactMode(): boolean {
  const sessionActive = useClientStore((s) => s.sessionActive);
  const showMore = usePageStore((s) => s.showMore);
  const tourActive = usePageStore((s) => s.tourActive);
  return compactMode({ sessionActive, showMore, tourActive });
}

export function tabDisabled(tab: Tab, sessionActive: boolean): boolean {
  return tab === 'settings' && sessionActive;
}

/** A click on a tab of the tab bar. */
export function clickTab(tab: Tab): void {
  const page = usePageStore.getState();
  if (tabDisabled(tab, useClientStore.getState().sessionActive)) return;
  if (tab === 'saved' && page.activeTab !== 'saved') loadSavedList().catch(() => {});
  page.setActiveTab(tab);
  if (tab !== 'saved') closeConversation();
}

// "More" closes whenever a session starts or ends.
useClientStore.subscribe((state, previous) => {
  if (state.sessionActive !== previous.sessionActive) usePageStore.getState().setShowMore(false);
});
