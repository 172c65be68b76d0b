// The Saved tab: the list of saved conversations, or the open one.
import { usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { MONO } from '../ui/globalStyle';
import { ConversationDetail } from './ConversationDetail';
import { deleteConversation, loadMoreConversations, openConversation, useSavedStore } from './savedStore';
import { loadMoreText, rowSubtitle, rowTitle, savedHeading, showLoadMore } from './savedRules';
import type { ConversationSummary } from './types';

export function SavedTab() {
  const viewingConvo = useSavedStore((s) => s.viewingConvo);
  return viewingConvo ? <ConversationDetail convo={viewingConvo} /> : <SavedList />;
}

function SavedList() {
  const { c } = useTheme();
  const savedList = useSavedStore((s) => s.savedList);
  const savedHasMore = useSavedStore((s) => s.savedHasMore);
  const loadingMore = useSavedStore((s) => s.loadingMore);
  const savedCount = usePageStore((s) => s.savedCount);
  const tourActive = usePageStore((s) => s.tourActive);
  return (
    <div data-demo="demo-saved-list" style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingTop: '8px' }}>
      <div style={{ fontSize: '12px', fontWeight: 600, color: c.t1, marginBottom: '8px' }}>
        {savedHeading(savedCount, savedList.length)}
      </div>
      {savedList.length === 0 ? (
        <div style={{ fontSize: '11px', color: c.t3, textAlign: 'center', padding: '24px 8px' }}>
          No saved conversations yet. Stop a session and click Save.
        </div>
      ) : (
        savedList.map((row) => <SavedRow key={String(row.id)} row={row} />)
      )}
      {showLoadMore(savedHasMore, savedList.length, tourActive) && (
        <button
          type="button"
          disabled={loadingMore}
          onClick={() => void loadMoreConversations()}
          style={{
            width: '100%',
            padding: '7px',
            marginTop: '4px',
            fontSize: '11px',
            color: c.acc,
            background: 'transparent',
            border: `1px dashed ${c.acc}`,
            borderRadius: '6px',
            opacity: loadingMore ? 0.6 : 1,
          }}
        >
          {loadMoreText(loadingMore, savedCount, savedList.length)}
        </button>
      )}
    </div>
  );
}

function SavedRow({ row }: { row: ConversationSummary }) {
  const { c, s } = useTheme();
  const pendingDeleteId = useSavedStore((st) => st.pendingDeleteId);
  const confirming = pendingDeleteId === row.id;
  const small = { fontSize: '10px', padding: '3px 7px', borderRadius: '4px', border: 'none' };
  return (
    <div
      data-saved-row={String(row.id)}
      onClick={() => void openConversation(row)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: '8px',
        padding: '8px 10px',
        marginBottom: '6px',
        background: s.card,
        border: `1px solid ${s.border}`,
        borderRadius: '8px',
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: '12px', fontWeight: 500, color: c.t1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {rowTitle(row)}
        </div>
        <div style={{ fontSize: '10px', color: c.t3, fontFamily: MONO, marginTop: '2px' }}>{rowSubtitle(row)}</div>
      </div>
      {confirming ? (
        <div onClick={(e) => e.stopPropagation()} style={{ display: 'flex', alignItems: 'center', gap: '4px' }}>
          <span style={{ fontSize: '10px', color: c.red }}>Delete?</span>
          <button type="button" onClick={() => void deleteConversation(row.id)} style={{ ...small, background: c.red, color: '#fff' }}>
            Yes
          </button>
          <button
            type="button"
            onClick={() => useSavedStore.getState().set({ pendingDeleteId: null })}
            style={{ ...small, background: s.btnBg, color: c.t2 }}
          >
            No
          </button>
        </div>
      ) : (
        <button
          type="button"
          title="Delete"
          onClick={(e) => {
            e.stopPropagation();
            useSavedStore.getState().set({ pendingDeleteId: row.id });
          }}
          style={{ background: 'transparent', border: 'none', color: c.t3, fontSize: '15px', padding: '0 4px' }}
        >
          ×
        </button>
      )}
    </div>
  );
}
