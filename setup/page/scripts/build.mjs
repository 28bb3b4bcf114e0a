#!/usr/bin/env node
// Builds the page into a folder: the client build, then index.html filled with SetupPage's first
// frame (so the window shows it before any script runs) and a small not-found page.
//
//   node scripts/build.mjs [--outDir <folder>]     (default: dist)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'vite';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const argv = process.argv.slice(2);
const outIndex = argv.indexOf('--outDir');
const outDir = path.resolve(outIndex >= 0 ? argv[outIndex + 1] : path.join(root, 'dist'));
const quiet = { logLevel: 'warn' };

await build({ root, ...quiet, build: { outDir, emptyOutDir: true } });

const ssrDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovarine-page-ssr-'));
try {
  await build({
    root,
    ...quiet,
    publicDir: false,
    build: {
      ssr: path.join(root, 'src/prerender.tsx'),
      outDir: ssrDir,
      emptyOutDir: true,
      rollupOptions: { output: { entryFileNames: 'prerender.mjs' } },
    },
    ssr: { noExternal: true },
  });
  const { renderPage, renderNotFound } = await import(
    pathToFileURL(path.join(ssrDir, 'prerender.mjs')).href
  );

  const indexPath = path.join(outDir, 'index.html');
  const template = fs.readFileSync(indexPath, 'utf8');
  const slot = '<div id="app"></div>';
  if (!template.includes(slot)) throw new Error('index.html has no <div id="app"></div>');
  fs.writeFileSync(indexPath, template.replace(slot, `<div id="app">${renderPage()}</div>`));

  // The not-found page keeps the style sheet but loads no script and preloads nothing.
  const notFound = template
    .replace(/\s*<script\b[^>]*><\/script>/g, '')
    .replace(/\s*<link rel="preload"[^>]*>/g, '')
    .replace('<title>Tovarine Setup</title>', '<title>Not found · Tovarine Setup</title>')
    .replace(slot, `<div id="app">${renderNotFound()}</div>`);
  fs.writeFileSync(path.join(outDir, '404.html'), notFound);
} finally {
  fs.rmSync(ssrDir, { recursive: true, force: true });
}
