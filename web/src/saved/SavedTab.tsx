// The Saved tab: the list of saved conversations, or the open one.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { usePageStore } from '../state/pageStore';
import { useTheme } from '../state/theme';
import { MONO } from '../ui/globalStyle';
import { ConversationDetail } from './ConversationDetail';
import { type ActionFailure, deleteConversation, loadMoreConversations, loadSavedList, openConversation, useSavedStore } from './savedStore';
import { listView, loadMoreText, rowSubtitle, rowTitle, savedHeading, showLoadMore } from './savedRules';
import { outlinedButton } from '../ui/styles';
import { DismissableAlert } from '../ui/dismissableAlert';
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
  const listLoad = useSavedStore((s) => s.listLoad);
  const countKnown = useSavedStore((s) => s.countKnown);
  const savedCount = usePageStore((s) => s.savedCount);
  const tourActive = usePageStore((s) => s.tourActive);
  const view = listView(savedList.length, listLoad, tourActive);
  const quiet = { fontSize: '11px', color: c.t3, textAlign: 'center', padding: '24px 8px' } as const;
  const failure = useSavedStore((s) => (s.actionFailure?.action === 'load-more' ? s.actionFailure : null));
  return (
    <div data-demo="demo-saved-list" style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingTop: '8px' }}>
      <div style={{ display: 'flex', alignItems: 'baseline', gap: '8px', marginBottom: '8px' }}>
        <span style={{ fontSize: '12px', fontWeight: 600, color: c.t1 }}>
          {savedHeading(savedCount, savedList.length, countKnown || tourActive)}
        </span>
        {view === 'rows' && listLoad === 'loading' && !tourActive && (
          <span role="status" style={{ fontSize: '10px', color: c.t3 }}>
            Refreshing...
          </span>
        )}
      </div>
      {!tourActive && listLoad === 'failed' && <LoadError />}
      {view === 'rows' && savedList.map((row) => <SavedRow key={String(row.id)} row={row} />)}
      {view === 'loading' && (
        <div role="status" style={quiet}>
          Loading saved conversations...
        </div>
      )}
      {view === 'empty' && <div style={quiet}>No saved conversations yet. Stop a session and click Save.</div>}
      {showLoadMore(savedHasMore, savedList.length, tourActive) && (
        <Beside failure={failure}>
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
        </Beside>
      )}
    </div>
  );
}

/** The list could not be loaded: says so, with the server's reason, and offers another try. */
function LoadError() {
  const theme = useTheme();
  const { c } = theme;
  const listError = useSavedStore((s) => s.listError);
  return (
    <div
      role="alert"
      style={{ fontSize: '11px', color: c.red, background: c.redG, borderRadius: '6px', padding: '8px 10px', marginBottom: '8px' }}
    >
      <div style={{ fontWeight: 600 }}>Couldn't load saved conversations.</div>
      {listError && <div style={{ marginTop: '2px', wordBreak: 'break-word' }}>{listError}</div>}
      <button type="button" onClick={() => void loadSavedList()} style={{ ...outlinedButton(theme, 'small', true), marginTop: '6px' }}>
        Retry
      </button>
    </div>
  );
}

/**
 * A control with the message of its failed action under it. The two are
 * scrolled into view together when the message appears, so it shows where
 * the user is looking and the control stays in reach.
 */
function Beside({ failure, children }: { failure: ActionFailure | null; children: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (failure) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [failure]);
  return (
    <div ref={box} style={{ marginBottom: '6px' }}>
      {children}
      {failure && (
        <DismissableAlert
          data-saved-error={failure.action}
          message={failure.text}
          onDismiss={() => useSavedStore.getState().set({ actionFailure: null })}
          style={{ marginTop: '4px' }}
        />
      )}
    </div>
  );
}

function SavedRow({ row }: { row: ConversationSummary }) {
  const { c, s } = useTheme();
  const pendingDeleteId = useSavedStore((st) => st.pendingDeleteId);
  const failure = useSavedStore((st) => {
    const f = st.actionFailure;
    return f && f.action !== 'load-more' && f.id === row.id ? f : null;
  });
  const confirming = pendingDeleteId === row.id;
  const small = { fontSize: '10px', padding: '3px 7px', borderRadius: '4px', border: 'none' };
  return (
    <Beside failure={failure}>
      <div
        data-saved-row={String(row.id)}
        onClick={() => void openConversation(row)}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: '8px',
          padding: '8px 10px',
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
    </Beside>
  );
}
