import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../test/inShellBridge';
import { installScriptedBridge, removeScriptedBridge } from '../../test/scriptedBridge';
import { scriptServer, type Reply, type ScriptedServer } from '../../test/scriptedServer';
import { useByokStore } from '../state/byok';
import { useDocumentsStore } from './documentsStore';
import { documentBlock, statusColour, uploadDocument, withStatus, type UploadEntry } from './uploads';

let server: ScriptedServer;
let uploads: UploadEntry[];
const setUploads = (change: (list: UploadEntry[]) => UploadEntry[]) => {
  uploads = change(uploads);
};
const file = (name: string, text: string) => ({ name, text: async () => text });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  server = scriptServer(installScriptedBridge());
  uploads = [];
  useDocumentsStore.getState().clearDocuments();
  useByokStore.setState({ config: null, enabled: false });
});
afterAll(removeScriptedBridge);

describe('document upload', () => {
  it('sends a 10,000-character file whole and keeps only its first 3,000 characters', async () => {
    const text = 'a'.repeat(3000) + 'b'.repeat(7000);
    server.route('POST /llm/prepare-docs', { body: { qa_pairs: [{ q: 'Q1', a: 'A1' }] } });
    await uploadDocument(file('cv.txt', text), 'resume', setUploads);
    expect(server.bodiesOf('POST /llm/prepare-docs')).toEqual([{ doc_text: text, doc_type: 'resume' }]);
    const { rawDocText, preparedQAs } = useDocumentsStore.getState();
    expect(rawDocText).toBe(`\n\n--- cv.txt (resume) ---\n${'a'.repeat(3000)}`);
    expect(preparedQAs).toEqual([{ q: 'Q1', a: 'A1' }]);
    expect(uploads).toEqual([{ name: 'cv.txt', status: '1 Q&As ready' }]);
  });

  it.each<[string, Reply, string]>([
    ['no pairs', { body: { qa_pairs: [] } }, 'Loaded (raw text)'],
    ['pairs missing', { body: {} }, 'Loaded (raw text)'],
    ['a failure with the server detail', { status: 500, body: { detail: 'Model overloaded' } }, 'Error: Model overloaded'],
  ])('%s', async (_name, reply, status) => {
    server.route('POST /llm/prepare-docs', reply);
    await uploadDocument(file('jd.md', 'Go and Rust'), 'job_description', setUploads);
    expect(uploads).toEqual([{ name: 'jd.md', status }]);
    expect(useDocumentsStore.getState().rawDocText).toBe('\n\n--- jd.md (job_description) ---\nGo and Rust');
    expect(useDocumentsStore.getState().preparedQAs).toEqual([]);
  });

  it('two uploads of one name both show the later status when it finishes', async () => {
    const first = deferred<Reply>();
    const second = deferred<Reply>();
    const replies = [first, second];
    server.route('POST /llm/prepare-docs', () => replies.shift()!.promise);
    const one = uploadDocument(file('notes.txt', 'one'), 'other', setUploads);
    await Promise.resolve();
    const two = uploadDocument(file('notes.txt', 'two'), 'other', setUploads);
    await new Promise((r) => setTimeout(r, 0));
    expect(uploads.map((u) => u.status)).toEqual(['preparing...', 'preparing...']);
    first.resolve({ body: { qa_pairs: [] } });
    await one;
    expect(uploads.map((u) => u.status)).toEqual(['Loaded (raw text)', 'Loaded (raw text)']);
    second.resolve({ body: { qa_pairs: [{ q: 'a', a: 'b' }, { q: 'c', a: 'd' }] } });
    await two;
    expect(uploads.map((u) => u.status)).toEqual(['2 Q&As ready', '2 Q&As ready']);
    expect(useDocumentsStore.getState().rawDocText).toBe(documentBlock('notes.txt', 'other', 'one') + documentBlock('notes.txt', 'other', 'two'));
  });

  it('an unreadable file is listed with its error and sends nothing', async () => {
    const unreadable = { name: 'locked.txt', text: () => Promise.reject(new Error('Permission denied')) };
    await uploadDocument(unreadable, 'other', setUploads);
    expect(uploads).toEqual([{ name: 'locked.txt', status: 'Error: Permission denied' }]);
    expect(server.requests).toEqual([]);
    expect(useDocumentsStore.getState().rawDocText).toBe('');
  });

  it.each([
    ['switched on and complete', { config: { base_url: 'https://llm.example/v1/chat/completions', model: 'm', key: 'k' }, enabled: true }, true],
    ['switched off', { config: { base_url: 'https://llm.example/v1/chat/completions', model: 'm', key: 'k' }, enabled: false }, false],
    ['an empty key', { config: { base_url: 'https://llm.example/v1/chat/completions', model: 'm', key: '' }, enabled: true }, false],
  ])('carries byok only when the own key is %s', async (_name, byok, present) => {
    useByokStore.setState(byok);
    server.route('POST /llm/prepare-docs', { body: {} });
    await uploadDocument(file('x.txt', 'x'), 'resume', setUploads);
    const body = server.bodiesOf('POST /llm/prepare-docs')[0]!;
    expect(Object.keys(body)).toEqual(present ? ['doc_text', 'doc_type', 'byok'] : ['doc_text', 'doc_type']);
    if (present) expect(body.byok).toEqual(byok.config);
  });
});

describe('upload list', () => {
  it.each([
    ['3 Q&As ready', 'grn'],
    ['Error: Request failed', 'red'],
    ['preparing...', 'amb'],
    ['Loaded (raw text)', 'amb'],
  ])('%s is %s', (status, colour) => {
    expect(statusColour(status)).toBe(colour);
  });

  it('sets the status of every entry with the name', () => {
    expect(withStatus([{ name: 'a', status: 'x' }, { name: 'b', status: 'x' }, { name: 'a', status: 'y' }], 'a', 'z')).toEqual([
      { name: 'a', status: 'z' },
      { name: 'b', status: 'x' },
      { name: 'a', status: 'z' },
    ]);
  });
});
