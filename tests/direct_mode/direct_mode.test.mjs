// The page outside the desktop shell (direct mode) in an ordinary browser:
// Debian's Chromium, headless, driven by playwright-core, against the AI
// server stand-in with CORS and the page's own signing key.
//
//   node --test tests/direct_mode/
//
// The page is built for this run with the stand-in's address as its server.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { DEFAULT_ACCOUNT, startFixtureServer } from '../fixtures/ai_server/server.mjs';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const web = join(root, 'web');
const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
const CHROMIUM = process.env.OSTREL_CHROMIUM ?? '/usr/bin/chromium';
const PAGE_KEY = process.env.OSTREL_PAGE_SIGNING_KEY ?? '5c1f0a3e-8d2b-4f6a-9e7c-2b4d6f8a0c1e';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.png': 'image/png', '.ico': 'image/x-icon', '.css': 'text/css' };

let server; // the AI server stand-in
let site; // the static server of the built page
let siteUrl;
let dist;
let browser;

// Serves the built page's files (the root path is index.html).
function serveStatic(folder) {
  return new Promise((done) => {
    const http = createServer((req, res) => {
      const path = new URL(req.url, 'http://x').pathname;
      const file = normalize(join(folder, path === '/' ? 'index.html' : path));
      if (!file.startsWith(folder) || !existsSync(file)) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    });
    http.listen(0, '127.0.0.1', () => done(http));
  });
}

before(async () => {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: scripts/setup.sh installs chromium`);
  server = await startFixtureServer({ pageKey: PAGE_KEY });
  dist = mkdtempSync(join(tmpdir(), 'ostrel-direct-'));
  await promisify(execFile)('npx', ['--no-install', 'vite', 'build', '--logLevel', 'warn', '--outDir', dist, '--emptyOutDir'], {
    cwd: web,
    env: { ...process.env, VITE_OSTREL_SERVER_URL: server.url, VITE_OSTREL_PAGE_SIGNING_KEY: PAGE_KEY },
  });
  site = await serveStatic(dist);
  siteUrl = `http://127.0.0.1:${site.address().port}/`;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      // A fake recording device, so the microphone screen can be passed.
      '--use-fake-device-for-media-stream',
    ],
  });
});

after(async () => {
  await browser?.close();
  site?.close();
  await server?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 400, height: 650 } });
  await context.grantPermissions(['microphone'], { origin: siteUrl.slice(0, -1) });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  return { context, page, logs };
}

test('connection check, first-time setup, microphone, sign-in and the main screen', async () => {
  server.reset();
  // The first health check fails: the connecting screen shows after 2 s,
  // until the next ping 3 s after it succeeds.
  server.addBehaviour({ path: '/health', status: 503, detail: 'waking up', times: 1 });
  const { context, page, logs } = await newPage();
  try {
    await page.goto(siteUrl);
    await page.getByText('Connecting to server...').waitFor({ timeout: 10_000 });
    await page.getByText('This usually takes a few seconds.').waitFor();
    await page.getByText('Set your keyboard shortcut').waitFor({ timeout: 15_000 });
    assert.equal(await page.getByText('Connecting to server...').count(), 0);

    const health = server.requests().filter((r) => r.path === '/health');
    assert.deepEqual(
      health.map((r) => r.status),
      [503, 200],
    );
    // A plain fetch: no headers of the page's own, so no preflight and no signature.
    assert.equal(health[1].signature, 'missing');
    assert.equal(health[1].headers.origin, siteUrl.slice(0, -1));
    assert.ok(logs.includes(`SERVER_URL (JS) = ${server.url}`), logs.join('\n'));
    assert.ok(logs.includes(`Health ping → ${server.url}/health`), logs.join('\n'));

    // Outside the shell the shortcut is only recorded.
    await page.getByText('Click here to set your shortcut').click();
    await page.getByText('Press any key combination...').waitFor();
    await page.keyboard.press('Control+Shift+X');
    await page.getByText('✓ Shortcut registered successfully! Press Ctrl+Shift + X anytime to show/hide Ostrel.').waitFor();
    await page.getByRole('button', { name: 'Continue →' }).click();

    await page.getByText('Microphone access required').waitFor();
    await page.getByRole('button', { name: 'Allow Microphone' }).click();
    await page.getByText('Welcome back').waitFor({ timeout: 10_000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('ostrel_mic_granted')), 'true');

    server.clearRequests();
    await page.getByPlaceholder('Enter your password').fill('wrong');
    await page.locator('input[placeholder]:not([placeholder="Enter your password"])').fill(DEFAULT_ACCOUNT.email);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByText('Invalid email or password').waitFor();

    await page.getByPlaceholder('Enter your password').fill(DEFAULT_ACCOUNT.password);
    await page.getByPlaceholder('Enter your password').press('Enter');
    await page.getByText(DEFAULT_ACCOUNT.display_name).first().waitFor({ timeout: 10_000 });
    await page.getByText('Ostrel uses AI to generate answers.', { exact: false }).waitFor();

    // Signed with the page key, through CORS.
    const logins = server.requests().filter((r) => r.path === '/auth/login' && r.method === 'POST');
    assert.equal(logins.length, 2);
    for (const login of logins) {
      assert.equal(login.signature, 'page');
      assert.equal(login.headers['content-type'], 'application/json');
    }
    assert.deepEqual(logins.map((r) => r.status), [401, 200]);
    assert.ok(
      server.requests().some((r) => r.method === 'OPTIONS' && r.path === '/auth/login'),
      'the browser asked before sending the signed request',
    );
    // Later requests carry the bearer token, signed with the page key too.
    const token = await page.evaluate(() => sessionStorage.getItem('_t'));
    assert.match(token, /^access-/);
    const authorised = server.requests().filter((r) => r.headers.authorization === `Bearer ${token}`);
    assert.ok(authorised.length > 0, JSON.stringify(server.requests(), null, 1));
    for (const r of authorised) assert.equal(r.signature, 'page', `${r.method} ${r.path}`);
  } finally {
    await context.close();
  }
});
