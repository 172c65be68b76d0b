import { bridge, deferred } from '../../test/inShellBridge';
import { relayAnswer } from '../../test/scriptedServer';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useClientStore } from '../state/clientStore';
import { usePageStore } from '../state/pageStore';
import { SavedTab } from './SavedTab';
import { closeConversation, initialSavedState, loadSavedCount, loadSavedList, openConversation, useSavedStore } from './savedStore';
import type { ConversationSummary } from './types';

type Route = (args: { method: string; path: string }) => unknown;
let route: Route;

function rows(...ids: number[]): ConversationSummary[] {
  return ids.map((id) => ({ id, title: `Call ${id}`, created_at: '2026-07-01 14:30:00', answer_count: 2, duration_seconds: 480 }));
}

function requests() {
  return bridge.callsOf('api_request').map((a) => `${a.method} ${a.path}`);
}

/** Elements scrollIntoView was called on, with its options. */
let scrolled: { element: Element; options: unknown }[];

/** The failure message and the box it shares with its control. */
function failureBox() {
  const alert = screen.getByRole('alert');
  return { alert, box: alert.parentElement! };
}

const flush = () => act(async () => {
  await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
});

beforeEach(() => {
  scrolled = [];
  vi.spyOn(HTMLElement.prototype, 'scrollIntoView').mockImplementation(function (this: HTMLElement, options?: unknown) {
    scrolled.push({ element: this, options });
  });
  bridge.calls.length = 0;
  bridge.on('api_request', (args: Record<string, unknown>) => route(args as { method: string; path: string }));
  useSavedStore.setState(initialSavedState());
  usePageStore.setState({ savedCount: 0, tourActive: false, activeTab: 'saved' });
  useClientStore.setState({ error: null });
});


afterEach(() => cleanup());

describe('the saved list', () => {
  it('lists rows with their heading, subtitles and load more', async () => {
    route = () => relayAnswer({ body: { conversations: [...rows(9, 8), { id: 7, title: '', answer_count: 1, duration_seconds: 59.6 }], total: 12, has_more: true } });
    await loadSavedList();
    render(<SavedTab />);
    expect(screen.getByText('Saved Conversations (12)')).toBeTruthy();
    expect(screen.getByText('Call 9')).toBeTruthy();
    expect(screen.getByText('Untitled')).toBeTruthy();
    expect(screen.getAllByText('Jul 1, 2026 · 2 answers · 8m')).toHaveLength(2);
    expect(screen.getByText('· 1 answer · 1m')).toBeTruthy();
    expect(screen.getByText('Load more (9 older)')).toBeTruthy();
    expect(requests()).toEqual(['GET /conversations/list']);
  });

  it('shows the empty text only for a list the server answered as empty', async () => {
    route = () => relayAnswer({ body: { conversations: [], total: 0, has_more: false } });
    render(<SavedTab />);
    await act(() => loadSavedList());
    expect(screen.getByText('No saved conversations yet. Stop a session and click Save.')).toBeTruthy();
    expect(screen.getByText('Saved Conversations (0)')).toBeTruthy();
  });

  it('shows a loading line, never the empty text, while the first page is on its way', async () => {
    const answer = deferred<unknown>();
    route = () => answer.promise;
    usePageStore.setState({ savedCount: 47 });
    useSavedStore.setState({ countKnown: true });
    render(<SavedTab />);
    let loading!: Promise<void>;
    act(() => {
      loading = loadSavedList();
    });
    expect(screen.getByText('Saved Conversations (47)')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Loading saved conversations...');
    expect(screen.queryByText(/No saved conversations yet/)).toBeNull();
    answer.resolve(relayAnswer({ body: { conversations: rows(47, 46), total: 47, has_more: true } }));
    await act(() => loading);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('Call 47')).toBeTruthy();
  });

  it.each([
    ['a 500 with a detail', () => relayAnswer({ status: 500, body: { detail: 'Database unavailable' } }), 'Database unavailable'],
    ['a 500 without a detail', () => relayAnswer({ status: 500, body: {} }), 'Request failed'],
    ['an HTML error page', () => ({ status: 502, body: '<html><body>Bad Gateway</body></html>', ok: false }), 'The server answered with status 502, but its answer could not be read.'],
    ['a relay that gives up', () => Promise.reject('Request timed out (60s)'), 'Request timed out (60s)'],
  ])('a first load that fails (%s) says so and offers Retry, never the empty text', async (_, answer, reason) => {
    route = answer;
    usePageStore.setState({ savedCount: 47 });
    useSavedStore.setState({ countKnown: true });
    render(<SavedTab />);
    await act(() => loadSavedList());
    expect(screen.getByText('Saved Conversations (47)')).toBeTruthy();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain("Couldn't load saved conversations.");
    expect(alert.textContent).toMatch(reason);
    expect(screen.queryByText(/No saved conversations yet/)).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(useClientStore.getState().error).toBeNull();

    route = () => relayAnswer({ body: { conversations: rows(47), total: 47, has_more: false } });
    fireEvent.click(screen.getByText('Retry'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Call 47')).toBeTruthy();
    expect(requests()).toEqual(['GET /conversations/list', 'GET /conversations/list']);
  });

  it('shows no number in the heading until the server has told the count, never "(0)"', async () => {
    route = () => relayAnswer({ status: 500, body: { detail: 'Database unavailable' } });
    render(<SavedTab />);
    await act(() => loadSavedCount());
    await act(() => loadSavedList());
    expect(screen.getByText('Saved Conversations')).toBeTruthy();
    expect(screen.queryByText(/\(0\)/)).toBeNull();

    route = () => relayAnswer({ body: { conversations: rows(47, 46), total: 47, has_more: true } });
    await act(() => loadSavedList());
    expect(screen.getByText('Saved Conversations (47)')).toBeTruthy();
  });

  it('says that a reload is on its way while it shows the rows of the last one', async () => {
    route = () => relayAnswer({ body: { conversations: rows(2, 1), total: 2, has_more: false } });
    await loadSavedList();
    const answer = deferred<unknown>();
    route = () => answer.promise;
    render(<SavedTab />);
    let loading!: Promise<void>;
    act(() => {
      loading = loadSavedList();
    });
    expect(screen.getByText('Call 2')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Refreshing...');
    answer.resolve(relayAnswer({ body: { conversations: rows(3, 2, 1), total: 3, has_more: false } }));
    await act(() => loading);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('Call 3')).toBeTruthy();
  });

  it('shows the answer of the newest load only', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    route = () => first.promise;
    render(<SavedTab />);
    let loads!: Promise<void>[];
    act(() => {
      loads = [loadSavedList()];
      route = () => second.promise;
      loads.push(loadSavedList());
    });
    second.resolve(relayAnswer({ body: { conversations: rows(2), total: 1, has_more: false } }));
    await act(() => loads[1]!);
    first.resolve(relayAnswer({ status: 500, body: { detail: 'too late' } }));
    await act(() => loads[0]!);
    expect(screen.getByText('Call 2')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed reload keeps the rows already listed and says that they could not be refreshed', async () => {
    route = () => relayAnswer({ body: { conversations: rows(2, 1), total: 2, has_more: false } });
    await loadSavedList();
    route = () => relayAnswer({ status: 500, body: { detail: 'down' } });
    render(<SavedTab />);
    await act(() => loadSavedList());
    expect(screen.getByText('Call 2')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain("Couldn't load saved conversations.");
  });

  it('loads older pages, adds only new rows, keeps the count without a total and hides the button at the end', async () => {
    const pages: Record<string, unknown> = {
      '/conversations/list': { conversations: rows(10, 9, 8), total: 6, has_more: true },
      '/conversations/list/before/8': { conversations: rows(9, 8, 7, 6), has_more: true },
      '/conversations/list/before/6': { conversations: rows(6, 5), total: 5, has_more: false },
    };
    route = ({ path }) => relayAnswer({ body: pages[path] });
    await loadSavedList();
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Load more (3 older)'));
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect((screen.getByText('Loading...') as HTMLButtonElement).disabled).toBe(true);
    await flush();
    expect(useSavedStore.getState().savedList.map((r) => r.id)).toEqual([10, 9, 8, 7, 6]);
    expect(usePageStore.getState().savedCount).toBe(6);
    expect(screen.getByText('Saved Conversations (6)')).toBeTruthy();
    fireEvent.click(screen.getByText('Load more (1 older)'));
    await flush();
    expect(useSavedStore.getState().savedList.map((r) => r.id)).toEqual([10, 9, 8, 7, 6, 5]);
    expect(usePageStore.getState().savedCount).toBe(5);
    expect(screen.getByText('Saved Conversations (6)')).toBeTruthy();
    expect(screen.queryByText(/Load more/)).toBeNull();
    expect(requests()).toEqual(['GET /conversations/list', 'GET /conversations/list/before/8', 'GET /conversations/list/before/6']);
  });

  it('sends one load-more request at a time and reports a failure in the error banner', async () => {
    const answer = deferred<unknown>();
    route = ({ path }) => (path === '/conversations/list' ? relayAnswer({ body: { conversations: rows(3, 2), total: 4, has_more: true } }) : answer.promise);
    await loadSavedList();
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Load more (2 older)'));
    fireEvent.click(screen.getByText('Loading...'));
    await flush();
    expect(requests()).toEqual(['GET /conversations/list', 'GET /conversations/list/before/2']);
    answer.resolve(relayAnswer({ status: 500, body: {} }));
    await flush();
    expect(useClientStore.getState().error).toBe('Request failed');
    expect(screen.getByRole('alert').textContent).toBe('Request failed×');
    expect(useSavedStore.getState().loadingMore).toBe(false);
    expect(screen.getByText('Load more (2 older)')).toBeTruthy();

    route = () => Promise.reject('');
    fireEvent.click(screen.getByText('Load more (2 older)'));
    await flush();
    expect(useClientStore.getState().error).toBe("Couldn't load more conversations.");
    expect(screen.getByRole('alert').textContent).toBe("Couldn't load more conversations.×");
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says why load more failed under its button, scrolls both into view and keeps the button usable', async () => {
    const pages: Record<string, () => unknown> = {
      '/conversations/list': () => relayAnswer({ body: { conversations: rows(3, 2), total: 4, has_more: true } }),
      '/conversations/list/before/2': () => relayAnswer({ status: 503, body: { detail: 'Try again later' } }),
    };
    route = ({ path }) => pages[path]!();
    await loadSavedList();
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Load more (2 older)'));
    await flush();
    const { alert, box } = failureBox();
    expect(alert.textContent).toBe('Try again later×');
    // Under the button, in one box with it, and that box brought into view.
    const button = screen.getByText('Load more (2 older)') as HTMLButtonElement;
    expect(box.contains(button)).toBe(true);
    expect(button.compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(scrolled).toEqual([{ element: box, options: { block: 'nearest' } }]);
    expect(button.disabled).toBe(false);

    pages['/conversations/list/before/2'] = () => relayAnswer({ body: { conversations: rows(1), total: 3, has_more: false } });
    fireEvent.click(button);
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Call 1')).toBeTruthy();
  });

  it('hides load more during the tour', async () => {
    useSavedStore.setState({ savedList: rows(1), savedHasMore: true });
    usePageStore.setState({ tourActive: true });
    render(<SavedTab />);
    expect(screen.queryByText(/Load more/)).toBeNull();
  });
});

describe('a change of account', () => {
  const dana = { userId: '1', email: 'dana@example.com', displayName: 'Dana' };
  const omar = { userId: '2', email: 'omar@example.com', displayName: 'Omar' };
  const switchTo = (account: typeof dana) =>
    act(() => {
      useClientStore.getState().clearAuth();
      useClientStore.getState().setAuth(account);
    });

  beforeEach(async () => {
    await switchTo(dana);
    route = () => relayAnswer({ body: { conversations: rows(47, 46), total: 47, has_more: true } });
    await loadSavedList();
    useSavedStore.setState({ viewingConvo: { id: 47, title: 'Call 47', answers: [] } });
    bridge.calls.length = 0;
  });

  it('clears the list, the open conversation and the count, so a failed load shows nothing of the previous account', async () => {
    expect(usePageStore.getState().savedCount).toBe(47);
    await switchTo(omar);
    expect(useSavedStore.getState()).toMatchObject({ savedList: [], savedHasMore: false, viewingConvo: null, listLoad: 'idle' });
    expect(usePageStore.getState().savedCount).toBe(0);
    route = () => relayAnswer({ status: 500, body: {} });
    render(<SavedTab />);
    await act(() => loadSavedList());
    expect(screen.getByText('Saved Conversations')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain("Couldn't load saved conversations.");
    expect(screen.queryByText(/Call 4/)).toBeNull();
  });

  it('drops answers to requests sent for the previous account', async () => {
    const list = deferred<unknown>();
    const count = deferred<unknown>();
    const record = deferred<unknown>();
    route = ({ path }) => (path === '/conversations/47' ? record.promise : list.promise);
    const pending = [loadSavedList(), openConversation(rows(47)[0])];
    route = () => count.promise;
    pending.push(loadSavedCount());
    await switchTo(omar);
    render(<SavedTab />);
    const page = relayAnswer({ body: { conversations: rows(47, 46), total: 47, has_more: true } });
    list.resolve(page);
    count.resolve(page);
    record.resolve(relayAnswer({ body: { id: 47, title: 'Call 47', answers: [] } }));
    await act(async () => {
      await Promise.all(pending);
    });
    expect(screen.queryByText(/Call 4/)).toBeNull();
    expect(usePageStore.getState().savedCount).toBe(0);
    expect(useSavedStore.getState().viewingConvo).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Loading saved conversations...');
  });

  it('keeps the list when the same account signs in again', async () => {
    await switchTo(dana);
    expect(useSavedStore.getState().savedList.map((r) => r.id)).toEqual([47, 46]);
    expect(usePageStore.getState().savedCount).toBe(47);
  });
});

describe('opening a conversation', () => {
  it('shows the conversation of the last click with both halves of the detail view', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    route = ({ path }) => (path === '/conversations/1' ? first.promise : second.promise);
    useSavedStore.setState({ savedList: rows(1, 2), detailTab: 'transcript' });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Call 1'));
    fireEvent.click(screen.getByText('Call 2'));
    second.resolve(
      relayAnswer({
        body: {
          id: 2,
          title: 'Second',
          created_at: '2026-07-01 14:30:00.123456',
          duration_seconds: 3661,
          transcript: 'Them: Tell me about you.\n\n   You:  I build things.  \nplain',
          answers: [
            { question: 'Why?', answer: 'Line one\nLine two', model: 'openai/gpt-oss-120b' },
            { question: 'How?', answer: 'So.', model: '' },
          ],
        },
      }),
    );
    await flush();
    expect(screen.getByText('Second')).toBeTruthy();
    expect(screen.getByText('Jul 1, 2026, 2:30 PM · 1h 1m')).toBeTruthy();
    expect(screen.getByText('Q: Why?')).toBeTruthy();
    expect(screen.getByText('Line one\nLine two', { normalizer: (t) => t })).toBeTruthy();
    expect(screen.getAllByText(/^via /).map((e) => e.textContent)).toEqual(['via gpt-oss-120b']);
    expect(useSavedStore.getState().detailTab).toBe('answers');
    fireEvent.click(screen.getByText('Transcript (3 lines)'));
    const you = document.querySelector('[data-speaker="You"]')!;
    expect(you.textContent).toBe('YouI build things.');
    expect(document.querySelector('[data-speaker="Them"]')!.textContent).toBe('ThemTell me about you.');
    expect(screen.getByText('plain')).toBeTruthy();
    // The earlier click's answer arrives while the user reads: it is dropped.
    first.resolve(relayAnswer({ body: { id: 1, title: 'First', answers: [] } }));
    await flush();
    expect(screen.queryByText('First')).toBeNull();
    expect(useSavedStore.getState().viewingConvo).toMatchObject({ id: 2, title: 'Second' });
    fireEvent.click(screen.getByText('← Back'));
    expect(screen.getByText('Call 1')).toBeTruthy();
  });

  it.each([
    ['its answer', () => relayAnswer({ body: { id: 1, title: 'First', answers: [] } })],
    ['its failure', () => relayAnswer({ status: 500, body: {} })],
  ])('drops %s when an earlier click is answered before the last one', async (_, earlier) => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    route = ({ path }) => (path === '/conversations/1' ? first.promise : second.promise);
    useSavedStore.setState({ savedList: rows(1, 2) });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Call 1'));
    fireEvent.click(screen.getByText('Call 2'));
    first.resolve(earlier());
    await flush();
    expect(useSavedStore.getState().viewingConvo).toBeNull();
    expect(useSavedStore.getState().actionFailure).toBeNull();
    expect(screen.getByText('Call 1')).toBeTruthy();
    second.resolve(relayAnswer({ body: { id: 2, title: 'Second', answers: [] } }));
    await flush();
    expect(screen.getByText('Second')).toBeTruthy();
    expect(screen.queryByText('First')).toBeNull();
  });

  it('drops a late answer once the user has left for another tab', async () => {
    const answer = deferred<unknown>();
    route = () => answer.promise;
    useSavedStore.setState({ savedList: rows(1, 2) });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Call 1'));
    closeConversation();
    answer.resolve(relayAnswer({ body: { id: 1, title: 'First', answers: [] } }));
    await flush();
    expect(useSavedStore.getState().viewingConvo).toBeNull();
    expect(screen.getByText('Call 1')).toBeTruthy();
  });

  it('shows the empty halves of a conversation without transcript or answers', async () => {
    useSavedStore.setState({ viewingConvo: { id: 5, title: 'Empty' } });
    render(<SavedTab />);
    expect(screen.getByText('Answers (0)')).toBeTruthy();
    expect(screen.getByText('No answers in this conversation.')).toBeTruthy();
    fireEvent.click(screen.getByText('Transcript'));
    expect(screen.getByText('No transcript was saved with this conversation.')).toBeTruthy();
  });

  it.each([
    ['a 404 with a detail', () => relayAnswer({ status: 404, body: { detail: 'Conversation not found' } }), 'Conversation not found'],
    ['a 500 without a detail', () => relayAnswer({ status: 500, body: {} }), 'Request failed'],
    ['a failure without a text', () => Promise.reject(''), "Couldn't open the conversation."],
  ])('says under the row that it could not be opened (%s), and opens it on the next click', async (_, answer, text) => {
    route = answer;
    useSavedStore.setState({ savedList: rows(1, 2) });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Call 2'));
    await flush();
    const { alert, box } = failureBox();
    expect(alert.textContent).toBe(`${text}×`);
    expect(box.querySelector('[data-saved-row="2"]')).toBeTruthy();
    expect(scrolled).toEqual([{ element: box, options: { block: 'nearest' } }]);
    // Dismissing it does not open the row.
    fireEvent.click(screen.getByLabelText('Dismiss'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(requests()).toEqual(['GET /conversations/2']);
    expect(useClientStore.getState().error).toBeNull();

    route = () => relayAnswer({ body: { id: 2, title: 'Second', answers: [] } });
    fireEvent.click(screen.getByText('Call 2'));
    await flush();
    expect(screen.getByText('Second')).toBeTruthy();
  });

  it('does not report a failed open once a later click has opened a conversation', async () => {
    const first = deferred<unknown>();
    route = ({ path }) => (path === '/conversations/1' ? first.promise : relayAnswer({ body: { id: 2, title: 'Second', answers: [] } }));
    useSavedStore.setState({ savedList: rows(1, 2) });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Call 1'));
    fireEvent.click(screen.getByText('Call 2'));
    await flush();
    first.resolve(relayAnswer({ status: 500, body: {} }));
    await flush();
    expect(screen.getByText('Second')).toBeTruthy();
    expect(useSavedStore.getState().actionFailure).toBeNull();
  });

  it('shows the row\'s own record during the tour without asking the server', () => {
    const record = { id: 'demo', title: 'Demo', transcript: 'Them: x', answers: [] };
    useSavedStore.setState({ savedList: [record] });
    usePageStore.setState({ tourActive: true });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('Demo'));
    expect(useSavedStore.getState().viewingConvo).toBe(record);
    expect(requests()).toEqual([]);
  });
});

describe('deleting', () => {
  it('asks first, one row at a time, and a click on the confirming row does not open it', async () => {
    route = () => relayAnswer({ body: {} });
    useSavedStore.setState({ savedList: rows(1, 2) });
    render(<SavedTab />);
    const [x1, x2] = screen.getAllByTitle('Delete');
    fireEvent.click(x1);
    expect(useSavedStore.getState().pendingDeleteId).toBe(1);
    expect(screen.getAllByText('Delete?')).toHaveLength(1);
    fireEvent.click(x2);
    expect(useSavedStore.getState().pendingDeleteId).toBe(2);
    expect(screen.getAllByTitle('Delete')).toHaveLength(1);
    fireEvent.click(screen.getByText('Call 2'));
    fireEvent.click(screen.getByText('Delete?'));
    await flush();
    expect(requests()).toEqual([]);
    expect(useSavedStore.getState().viewingConvo).toBeNull();
    fireEvent.click(screen.getByText('No'));
    expect(useSavedStore.getState().pendingDeleteId).toBeNull();
    expect(requests()).toEqual([]);
  });

  it('removes the row and lowers the count on success', async () => {
    route = () => relayAnswer({ body: { message: 'Conversation deleted' } });
    useSavedStore.setState({ savedList: rows(1, 2) });
    usePageStore.setState({ savedCount: 5 });
    render(<SavedTab />);
    fireEvent.click(screen.getAllByTitle('Delete')[0]);
    fireEvent.click(screen.getByText('Yes'));
    await flush();
    expect(requests()).toEqual(['DELETE /conversations/1']);
    expect(screen.queryByText('Call 1')).toBeNull();
    expect(usePageStore.getState().savedCount).toBe(4);
    expect(useSavedStore.getState().viewingConvo).toBeNull();
  });

  it.each([
    [{ status: 500, body: { detail: 'Database is read-only' } }, 'Database is read-only'],
    [{ status: 403, body: { detail: { message: 'Not yours' } } }, 'Not yours'],
  ])('keeps the row and the count on failure: %j', async (answer, error) => {
    route = () => relayAnswer(answer);
    useSavedStore.setState({ savedList: rows(1, 2) });
    usePageStore.setState({ savedCount: 2 });
    render(<SavedTab />);
    fireEvent.click(screen.getAllByTitle('Delete')[0]);
    fireEvent.click(screen.getByText('Yes'));
    await flush();
    expect(screen.getByText('Call 1')).toBeTruthy();
    expect(usePageStore.getState().savedCount).toBe(2);
    expect(useClientStore.getState().error).toBe(error);
    // Said under the row itself too, until the next try.
    const { alert, box } = failureBox();
    expect(alert.textContent).toBe(`${error}×`);
    expect(box.querySelector('[data-saved-row="1"]')).toBeTruthy();
    expect(box.querySelector('[data-saved-row="2"]')).toBeNull();
    expect(scrolled).toEqual([{ element: box, options: { block: 'nearest' } }]);
    route = () => relayAnswer({ body: {} });
    fireEvent.click(screen.getAllByTitle('Delete')[0]);
    fireEvent.click(screen.getByText('Yes'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText('Call 1')).toBeNull();
  });

  it('uses the fallback text for a failure without a message, and only closes the confirmation during the tour', async () => {
    route = () => Promise.reject('');
    useSavedStore.setState({ savedList: rows(1) });
    render(<SavedTab />);
    fireEvent.click(screen.getByTitle('Delete'));
    fireEvent.click(screen.getByText('Yes'));
    await flush();
    expect(useClientStore.getState().error).toBe("Couldn't delete the conversation.");
    usePageStore.setState({ tourActive: true });
    bridge.calls.length = 0;
    fireEvent.click(screen.getByTitle('Delete'));
    fireEvent.click(screen.getByText('Yes'));
    await flush();
    expect(requests()).toEqual([]);
    expect(screen.getByText('Call 1')).toBeTruthy();
  });
});

describe('export', () => {
  it('downloads the Markdown under its file name and shows the notice for 5 s', async () => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    const clicks: { href: string; download: string }[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => (blobs.push(b as Blob), `blob:${blobs.length}`));
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download });
    });
    useSavedStore.setState({ viewingConvo: { id: 'c9', title: 'T', created_at: 'x', duration_seconds: 5, answers: [] }, downloadsPath: 'C:\\Users\\d\\Downloads' });
    render(<SavedTab />);
    fireEvent.click(screen.getByText('↓ Download'));
    expect(clicks).toEqual([{ href: 'blob:1', download: 'ostrel-c9.md' }]);
    expect(revoke).toHaveBeenCalledWith('blob:1');
    expect(blobs[0].type).toBe('text/markdown');
    expect(await blobs[0].text()).toBe('# T\n\nDate: x  \nDuration: 5s\n\n## Questions & Answers\n\n');
    expect(screen.getByText('✓ Saved as ostrel-c9.md')).toBeTruthy();
    expect(screen.getByText('C:\\Users\\d\\Downloads\\ostrel-c9.md')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4999);
    });
    expect(screen.queryByText('✓ Saved as ostrel-c9.md')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.queryByText('✓ Saved as ostrel-c9.md')).toBeNull();
    vi.useRealTimers();
  });

  it('shows a second export\'s notice for its own full 5 s', async () => {
    vi.useFakeTimers();
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:x');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    useSavedStore.setState({ viewingConvo: { id: 'c9', title: 'T', answers: [] } });
    render(<SavedTab />);
    const notice = () => screen.queryByText('✓ Saved as ostrel-c9.md');
    fireEvent.click(screen.getByText('↓ Download'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    fireEvent.click(screen.getByText('↓ Download'));
    // The first notice's 5 s are over; the second's are not.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4999);
    });
    expect(notice()).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(notice()).toBeNull();
    vi.useRealTimers();
  });
});
