#!/usr/bin/env node
// Start-up of the real program beside a bare WebKitGTK window (bench/bare_window.cpp) that shows the
// same page files through a custom scheme of its own, at the same size and colour: the time from
// exec to the page's first script, for each, in alternating runs under one Xvfb and one
// WebKitWebDriver, in a sandboxed HOME.
//
// A run starts the program through a new WebDriver session (the driver execs it at once) and
// reads, from the page's own clock, when the page's first script file had arrived for it to run
// (its resource timing; when the engine lists no script there, the end of the document's parsing),
// as wall-clock time. The run's figure is that instant less the moment the session was asked for.
// The polling that reads it back costs nothing that is counted.
//
//   node bench/startup.mjs <program> <bare window> <page folder> [runs=7]
//
// Prints both medians with their spread (lowest to highest), the ratio program / bare window of
// each pair of runs, and the median ratio; the last line, "SUMMARY ratio startup_vs_bare <r>", is
// for scripts/bench.
import path from 'node:path';
import { waitFor } from '../tests/e2e/webdriver.mjs';
import { median, sandboxedDriver, spread } from './support.mjs';

const [program, bare, pageFolder, runsText = '7'] = process.argv.slice(2);
if (!program || !bare || !pageFolder) {
  console.error('usage: node bench/startup.mjs <program> <bare window> <page folder> [runs]');
  process.exit(2);
}
const runs = Number(runsText);

// When the page's first script was there to run, in wall-clock milliseconds; null until the page
// has loaded.
const FIRST_SCRIPT = `
  if (document.readyState !== 'complete') return null;
  const scripts = performance.getEntriesByType('resource')
    .filter((e) => e.initiatorType === 'script' || /\\.js([?#]|$)/.test(e.name))
    .map((e) => e.responseEnd).filter((t) => t > 0);
  const nav = performance.getEntriesByType('navigation')[0];
  const at = scripts.length ? Math.min(...scripts) : nav.domInteractive;
  return { at: performance.timeOrigin + at, from: scripts.length ? 'script timing' : 'document parsed' };`;

const verbose = !!process.env.BENCH_VERBOSE;

// Gives up on a step that does not finish within `ms`.
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function once(driver, binary, args) {
  const asked = Date.now();
  const s = await within(60_000, `a session of ${binary}`, driver.session(binary, args));
  const first = await waitFor('the page', () => s.script(FIRST_SCRIPT), 60_000);
  await within(30_000, 'the end of the session', s.end());
  if (verbose) console.error(`${path.basename(binary)}: ${(first.at - asked).toFixed(0)} ms`);
  return { ms: first.at - asked, from: first.from };
}

const { driver, stop } = await sandboxedDriver('startup');
try {
  const ours = { binary: path.resolve(program), args: ['--automation'] };
  const theirs = { binary: path.resolve(bare), args: [path.resolve(pageFolder), '--automation'] };
  // One untimed run of each, so both find their files in the page cache.
  await once(driver, ours.binary, ours.args);
  await once(driver, theirs.binary, theirs.args);
  const a = [];
  const b = [];
  const ratios = [];
  const sources = new Set();
  for (let i = 0; i < runs; i++) {
    const order = i % 2 === 0 ? [ours, theirs] : [theirs, ours];
    const got = new Map();
    for (const which of order) {
      const r = await once(driver, which.binary, which.args);
      sources.add(r.from);
      got.set(which, r.ms);
    }
    a.push(got.get(ours));
    b.push(got.get(theirs));
    ratios.push(got.get(ours) / got.get(theirs));
  }
  console.log(`exec -> first page script (${runs} alternating runs, ms, read from: ${[...sources].join(', ')})`);
  console.log(`  program:     median ${median(a).toFixed(0)}  spread ${spread(a)}`);
  console.log(`  bare window: median ${median(b).toFixed(0)}  spread ${spread(b)}`);
  console.log(
    `  ratio program / bare window: median ${median(ratios).toFixed(2)}  ` +
      `spread ${spread(ratios, 2)}`,
  );
  console.log(`SUMMARY ratio startup_vs_bare ${median(ratios).toFixed(2)}`);
} finally {
  stop();
}
