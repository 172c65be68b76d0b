// The main screen's frame: header, disclaimer, the selected tab's content and
// the tab bar.
import { usePageStore, type Tab } from '../state/pageStore';
import { useClientStore } from '../state/clientStore';
import { useTheme } from '../state/theme';
import { SessionTab } from '../session/SessionTab';
import { SavedTab } from '../saved/SavedTab';
import { savedBadge } from '../saved/savedRules';
import { useSavedStore } from '../saved/savedStore';
import { SettingsTab } from '../settings/SettingsTab';
import { ActiveTour } from '../tour/TourOverlay';
import { MONO } from '../ui/globalStyle';
import { Icon, type IconName } from '../ui/icons';
import { OpacityControl } from '../ui/opacityControl';
import { DRAG_REGION, HeaderBar, ScreenFrame } from './ScreenFrame';
import { answerCount, avatarLetter, clickTab, headerName, tabDisabled, useCompactMode } from './mainScreenRules';
import { cardBox } from '../ui/styles';

function MainHeader() {
  const { c } = useTheme();
  const displayName = useClientStore((s) => s.displayName);
  const email = useClientStore((s) => s.email);
  return (
    <HeaderBar
      demo="demo-header"
      left={
        <>
          <div
            {...DRAG_REGION}
            style={{
              width: '28px',
              height: '28px',
              borderRadius: '50%',
              flexShrink: 0,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              background: `linear-gradient(135deg, ${c.acc}, #a78bfa)`,
              color: '#fff',
              fontWeight: 700,
              fontSize: '13px',
            }}
          >
            {avatarLetter(displayName, email)}
          </div>
          <span
            {...DRAG_REGION}
            style={{ fontSize: '14px', fontWeight: 600, color: c.t1, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
          >
            {headerName(displayName)}
          </span>
        </>
      }
      right={
        <>
          <OpacityControl />
          <div style={{ width: '4px' }} />
        </>
      }
    />
  );
}

function Disclaimer({ compact }: { compact: boolean }) {
  const { c } = useTheme();
  return (
    <div
      data-demo="demo-disclaimer"
      style={{
        textAlign: 'center',
        fontSize: '10px',
        color: c.t2,
        background: 'rgba(251,191,36,0.06)',
        border: '1px solid rgba(251,191,36,0.18)',
        borderRadius: '6px',
        lineHeight: 1.5,
        flexShrink: 0,
        ...(compact
          ? { padding: '3px 8px', marginBottom: '4px', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }
          : { padding: '6px 10px', marginBottom: '8px' }),
      }}
    >
      {compact
        ? 'AI-generated answers can be wrong. Double-check before using them.'
        : 'Ostrel uses AI to generate answers. AI can make mistakes. Please double-check responses before using them.'}
    </div>
  );
}

const tabs: { tab: Tab; label: string; icon: IconName }[] = [
  { tab: 'session', label: 'Session', icon: 'home' },
  { tab: 'saved', label: 'Saved', icon: 'bookmark' },
  { tab: 'settings', label: 'Settings', icon: 'settings' },
];

function TabBar() {
  const { c, s, f } = useTheme();
  const activeTab = usePageStore((st) => st.activeTab);
  const answers = usePageStore((st) => answerCount(st.feed));
  const savedCount = usePageStore((st) => st.savedCount);
  const countKnown = useSavedStore((st) => st.countKnown);
  const tourActive = usePageStore((st) => st.tourActive);
  const sessionActive = useClientStore((st) => st.sessionActive);
  const badges: Record<Tab, number> = { session: answers, saved: savedBadge(savedCount, countKnown || tourActive), settings: 0 };
  return (
    <div
      role="tablist"
      style={{
        display: 'flex',
        flexShrink: 0,
        marginTop: '8px',
        ...cardBox(s),
        overflow: 'hidden',
      }}
    >
      {tabs.map(({ tab, label, icon }) => {
        const selected = tab === activeTab;
        const badge = badges[tab];
        return (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={selected}
            data-demo={`demo-tab-${tab}`}
            onClick={() => clickTab(tab)}
            style={{
              flex: 1,
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              gap: '3px',
              padding: '7px 0 6px',
              border: 'none',
              borderBottom: `2px solid ${selected ? c.acc : 'transparent'}`,
              background: selected ? c.accG : 'transparent',
              color: selected ? c.acc : c.t3,
              opacity: tabDisabled(tab, sessionActive) ? 0.35 : 1,
              transition: 'background 0.12s, color 0.12s',
            }}
          >
            <span style={{ position: 'relative', display: 'inline-flex' }}>
              <Icon name={icon} size={18} />
              {badge > 0 && (
                <span
                  data-badge={tab}
                  style={{
                    position: 'absolute',
                    top: '-5px',
                    right: '-9px',
                    minWidth: '14px',
                    height: '14px',
                    padding: '0 3px',
                    borderRadius: '7px',
                    background: f.indigo,
                    color: '#fff',
                    fontSize: '8px',
                    fontWeight: 700,
                    lineHeight: '14px',
                    textAlign: 'center',
                  }}
                >
                  {badge}
                </span>
              )}
            </span>
            <span style={{ fontSize: '9px', fontFamily: MONO, fontWeight: selected ? 700 : 400 }}>{label}</span>
          </button>
        );
      })}
    </div>
  );
}

export function MainScreen() {
  const activeTab = usePageStore((s) => s.activeTab);
  const tourActive = usePageStore((s) => s.tourActive);
  const compact = useCompactMode();

  return (
    <ScreenFrame>
      {tourActive && <ActiveTour />}
      <MainHeader />
      <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', padding: '8px 12px' }}>
        <Disclaimer compact={compact} />
        <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
          {activeTab === 'saved' ? <SavedTab /> : activeTab === 'settings' ? <SettingsTab /> : <SessionTab />}
        </div>
        {!compact && <TabBar />}
      </div>
    </ScreenFrame>
  );
}
