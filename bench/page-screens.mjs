#!/usr/bin/env node
// How long the wizard page's screen changes take, in Debian's Chromium with the built page in its
// browser preview mode. Every animation frame records which screen is on show and its opacity:
//
//   load -> welcome starts      from the start of navigation to the first frame of the welcome screen
//   load -> welcome readable    ... to the first frame it stands at full opacity
//   click -> installing starts  from the Install click to the first frame of the installing screen
//   click -> installing shown   ... to the first frame it stands at full opacity
//   empty panel                 from the first frame after the click whose screen is below 5 %
//                               opacity to the first frame of the installing screen above it
//
//   node bench/page-screens.mjs <page folder, e.g. build/dev/page-dist> [runs=9]
//
// Prints the median of each figure over the runs (frames come every 16.7 ms, so figures move in
// steps of about that). The last lines, "SUMMARY ms screen_change_start <ms>" (click -> installing
// starts) and "SUMMARY ms screen_change_empty <ms>" (empty panel), are for scripts/bench.
import path from 'node:path';
import { median } from './support.mjs';

const [dist, runsText = '9'] = process.argv.slice(2);
if (!dist) {
  console.error('usage: node bench/page-screens.mjs <page folder> [runs]');
  process.exit(2);
}
process.env.PAGE_DIST = path.resolve(dist);
const { launchBrowser, openPage, startServer } = await import('../setup/page/tests/browser/support.mjs');
const runs = Number(runsText);

function recordFrames() {
  window.__frames = [];
  window.addEventListener('click', () => (window.__clickAt = performance.now()), true);
  const frame = (t) => {
    const el = document.querySelector('.screen');
    if (el) window.__frames.push({ t, screen: el.dataset.screen ?? 'loading', opacity: Number(el.style.opacity || getComputedStyle(el).opacity) });
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const server = await startServer();
const browser = await launchBrowser();
const figures = { 'load -> welcome starts': [], 'load -> welcome readable': [], 'click -> installing starts': [], 'click -> installing shown': [], 'empty panel': [] };
try {
  for (let i = 0; i < runs; i++) {
    const { context, page } = await openPage(browser);
    await page.addInitScript(recordFrames);
    await page.goto(server.url);
    const install = page.getByRole('button', { name: 'Install Tovarine' });
    await page.waitForFunction(() => window.__frames.some((f) => f.screen === 'welcome' && f.opacity >= 0.99));
    await install.click();
    await page.waitForFunction(() => window.__frames.some((f) => f.screen === 'installing' && f.opacity >= 0.99));
    const { frames, clickAt } = await page.evaluate(() => ({ frames: window.__frames, clickAt: window.__clickAt }));
    const first = (screen, opacity = -Infinity) => frames.find((f) => f.screen === screen && f.opacity >= opacity).t;
    figures['load -> welcome starts'].push(first('welcome'));
    figures['load -> welcome readable'].push(first('welcome', 0.99));
    figures['click -> installing starts'].push(first('installing') - clickAt);
    figures['click -> installing shown'].push(first('installing', 0.99) - clickAt);
    const faded = frames.find((f) => f.t > clickAt && f.opacity < 0.05).t;
    figures['empty panel'].push(first('installing', 0.05) - faded);
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
for (const [name, values] of Object.entries(figures)) {
  console.log(`${name.padEnd(28)} median ${median(values).toFixed(0).padStart(5)} ms  (runs: ${values.map((v) => v.toFixed(0)).join(' ')})`);
}
console.log(`SUMMARY ms screen_change_start ${median(figures['click -> installing starts']).toFixed(0)}`);
console.log(`SUMMARY ms screen_change_empty ${median(figures['empty panel']).toFixed(0)}`);
