import { bridge, deferred } from '../../test/inShellBridge';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptServer, type Reply, type ScriptedServer } from '../../test/scriptedServer';
import { usePageStore } from '../state/pageStore';
import { useDocumentsStore } from './documentsStore';
import { DocumentsPanel } from './DocumentsPanel';

let server: ScriptedServer;

function choose(docType: string, name: string, content: string) {
  const input = document.querySelector(`input[data-doc-type="${docType}"]`) as HTMLInputElement;
  const file = new File([content], name, { type: 'text/plain' });
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  fireEvent.change(input);
  return input;
}

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  server = scriptServer(bridge);
  useDocumentsStore.getState().clearDocuments();
  usePageStore.setState({ tourActive: false });
});
afterEach(cleanup);

describe('the documents panel', () => {
  it('uploads a file: "preparing..." with the buttons disabled, then the count in the title', async () => {
    const answer = deferred<Reply>();
    server.route('POST /llm/prepare-docs', () => answer.promise);
    render(<DocumentsPanel />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['+ Resume', '+ Job Desc', '+ Other']);
    const input = choose('job_description', 'jd.md', 'Kotlin, gRPC');
    await flush();
    expect(input.value).toBe('');
    expect(screen.getByText('preparing...')).toBeTruthy();
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.getByText('(loaded)')).toBeTruthy();
    answer.resolve({ body: { qa_pairs: [{ q: 'Why Kotlin?', a: 'Null safety.' }] } });
    await flush();
    expect(screen.getByText('1 Q&As ready')).toBeTruthy();
    expect(screen.getByText('(1 Q&As)')).toBeTruthy();
    expect(screen.getAllByRole('button').some((b) => (b as HTMLButtonElement).disabled)).toBe(false);
    expect(server.bodiesOf('POST /llm/prepare-docs')).toEqual([{ doc_text: 'Kotlin, gRPC', doc_type: 'job_description' }]);
  });

  it('during the tour shows no documents, disables the buttons and uploads nothing', async () => {
    useDocumentsStore.setState({ preparedQAs: [{ q: 'a', a: 'b' }] });
    usePageStore.setState({ tourActive: true });
    render(<DocumentsPanel />);
    expect(screen.queryByText('(1 Q&As)')).toBeNull();
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    choose('resume', 'cv.txt', 'text');
    await flush();
    expect(server.requests).toEqual([]);
    expect(useDocumentsStore.getState().rawDocText).toBe('');
  });

  it('starts with an empty list each time it is shown again', async () => {
    server.route('POST /llm/prepare-docs', { status: 500, body: { detail: 'Too long' } });
    const { unmount } = render(<DocumentsPanel />);
    choose('other', 'notes.txt', 'n');
    await flush();
    expect(screen.getByText('Error: Too long')).toBeTruthy();
    unmount();
    render(<DocumentsPanel />);
    expect(screen.queryByText('notes.txt')).toBeNull();
    expect(screen.getByText('(loaded)')).toBeTruthy();
  });
});
