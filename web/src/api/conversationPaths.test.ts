// Conversation ids go into request paths as one percent-encoded segment: any
// id the server hands out can be opened, paged from and deleted, and none
// becomes another path. Checked against the AI server stand-in in direct
// mode, with what it received.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RequestRecord } from '../../../tests/fixtures/ai_server/server.d.mts';

const PAGE_KEY = '5c1f0a3e-8d2b-4f6a-9e7c-2b4d6f8a0c1e';
const target = vi.hoisted(() => ({ url: '' }));
vi.mock('../config', () => ({
  get SERVER_URL() {
    return target.url;
  },
  pageSigningKey: '5c1f0a3e-8d2b-4f6a-9e7c-2b4d6f8a0c1e',
  ACCOUNT_URL: 'https://example.invalid/account',
  PRODUCT_NAME: 'Ostrel',
  APP_VERSION: '1.0.0',
}));

import { deleteConversationRequest, getConversation, listConversations, listConversationsBefore, pathSegment, signIn } from './endpoints';

let server: ChildProcess;

beforeAll(async () => {
  // The tests run from web/.
  const script = resolve(process.cwd(), '../tests/fixtures/ai_server/server.mjs');
  server = spawn(process.execPath, [script, '--port', '0', '--page-key', PAGE_KEY], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = (await once(server.stdout!, 'data')) as [Buffer];
  target.url = `http://127.0.0.1:${line.toString().trim()}`;
});
afterAll(() => {
  server.kill();
});

const control = (method: string, what: string) => fetch(`${target.url}/__control/${what}`, { method }).then((r) => r.json());

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  await control('POST', 'reset');
  await signIn('dana@example.com', 'ostrel-pass-1');
});

async function putConversations(ids: string[]): Promise<void> {
  const answer = await fetch(`${target.url}/testing/conversations`, {
    method: 'POST',
    body: JSON.stringify({ conversations: ids.map((id) => ({ id, title: `title of ${id}` })) }),
  });
  expect(answer.status).toBe(200);
}

const requests = async () => (await control('GET', 'requests')) as RequestRecord[];
const received = async (method: string) =>
  (await requests())
    .filter((r) => r.method === method && r.path.startsWith('/conversations/') && r.path !== '/conversations/list')
    .map((r) => ({ path: r.path, signature: r.signature, status: r.status }));

describe('an id in a request path', () => {
  it.each([
    ['a line break', 'a\nb', '/conversations/a%0Ab'],
    ['a tab', 'tab\tid', '/conversations/tab%09id'],
    ['DEL', 'del\u007fid', '/conversations/del%7Fid'],
    ['slashes and dot segments', '../../x', '/conversations/..%2F..%2Fx'],
    ['a query and a fragment', '50%?q=1#f', '/conversations/50%25%3Fq%3D1%23f'],
    ['blanks and letters outside ASCII', 'Ünï code', '/conversations/%C3%9Cn%C3%AF%20code'],
  ])('with %s is one encoded segment that opens and deletes that conversation', async (_name, id, path) => {
    await putConversations([id, 'other']);

    await expect(getConversation(id)).resolves.toMatchObject({ title: `title of ${id}` });
    await expect(deleteConversationRequest(id)).resolves.toMatchObject({ message: 'Conversation deleted' });
    expect(await received('GET')).toEqual([{ path, signature: 'page', status: 200 }]);
    expect(await received('DELETE')).toEqual([{ path, signature: 'page', status: 200 }]);
    const left = await listConversations();
    expect(left.conversations?.map((c) => c.id)).toEqual(['other']);
  });

  it('pages from a conversation whatever its id', async () => {
    await putConversations(['first', 'a\nb', 'last']);
    const older = await listConversationsBefore('a\nb');
    expect(older.conversations?.map((c) => c.id)).toEqual(['first']);
    expect((await requests()).at(-1)?.path).toBe('/conversations/list/before/a%0Ab');
  });

  it.each([
    ['abc-123', 'abc-123'],
    // A lone dot segment: encoded, which the native relay sends as it stands
    // (fetch in direct mode resolves even "%2E%2E" as a dot segment).
    ['.', '%2E'],
    ['..', '%2E%2E'],
    ['a.b', 'a.b'],
    ['', ''],
  ])('pathSegment(%j) is %j', (value, segment) => {
    expect(pathSegment(value)).toBe(segment);
  });
});
