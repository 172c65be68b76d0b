import { usePageStore } from '../state/pageStore';
import { SessionTab } from '../session/SessionTab';
import { SavedTab } from '../saved/SavedTab';
import { SettingsTab } from '../settings/SettingsTab';
import { TourOverlay } from '../tour/TourOverlay';

export function MainScreen() {
  const activeTab = usePageStore((s) => s.activeTab);
  const tourActive = usePageStore((s) => s.tourActive);
  return (
    <div>
      {tourActive && <TourOverlay />}
      {activeTab === 'saved' ? <SavedTab /> : activeTab === 'settings' ? <SettingsTab /> : <SessionTab />}
    </div>
  );
}
