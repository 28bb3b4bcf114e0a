#!/usr/bin/env node
// Makes public/brell.webp, the picture of the product beside the wizard: the mock chat screen in
// scripts/picture/brell-chat.html captured by headless Chromium at 2400 × 1500 pixels, then
// encoded as lossy WebP with cwebp (Debian packages chromium and webp).
//
//   node scripts/make-picture.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const mock = path.join(root, 'scripts/picture/brell-chat.html');
const out = path.join(root, 'public/brell.webp');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovarine-picture-'));
const png = path.join(work, 'brell.png');

try {
  execFileSync(
    process.env.CHROMIUM ?? '/usr/bin/chromium',
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--hide-scrollbars',
      '--allow-file-access-from-files',
      `--user-data-dir=${path.join(work, 'profile')}`,
      '--force-device-scale-factor=2',
      '--window-size=1200,750',
      '--virtual-time-budget=2000',
      `--screenshot=${png}`,
      pathToFileURL(mock).href,
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  // sRGB profile kept in the file (-metadata icc) so colour-managed views show the intended tones.
  execFileSync('cwebp', ['-quiet', '-q', '78', '-m', '6', '-metadata', 'icc', png, '-o', out]);
  const header = fs.readFileSync(out).subarray(0, 30);
  console.log(`${path.relative(root, out)}: ${fs.statSync(out).size} bytes (${header.toString('latin1', 8, 12)})`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
