// Serves the built page from disk on 127.0.0.1 and starts Debian's Chromium through playwright-core.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(process.env.PAGE_DIST ?? path.join(here, '../../dist'));
export const shotsDir = path.resolve(process.env.PAGE_SHOTS ?? path.join(distDir, '../page-screenshots'));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
};

/** The files of the build, looked up the way the shell's page scheme does it. */
function lookup(urlPath) {
  let p = decodeURIComponent(urlPath.split(/[?#]/)[0]).replace(/\/$/, '').replace(/^\//, '');
  if (p === '') p = 'index.html';
  for (const candidate of [p, `${p}.html`, `${p}/index.html`, 'index.html']) {
    const file = path.join(distDir, candidate);
    if (file.startsWith(distDir + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      return file;
    }
  }
  return null;
}

export async function startServer() {
  if (!fs.existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`no built page in ${distDir}: run the build first`);
  }
  const server = http.createServer((req, res) => {
    const file = lookup(req.url ?? '/');
    if (!file) {
      res.writeHead(500).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

/** Debian's Chromium; this machine's network is closed, so everything that phones home is off. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

/**
 * The page's server and a browser for a test file's tests: started before them and closed after
 * them. Read `server` and `browser` from the answer inside the tests.
 */
export function serverAndBrowser() {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/** A window-sized page (the setup window is 900 × 580). */
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 580 }, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  return { context, page, errors };
}

export async function screenshot(page, name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`) });
}
