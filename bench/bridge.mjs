#!/usr/bin/env node
// The round trip of the quick commands places and brell_state through the page bridge of the real
// program: the page calls window.__webshell__.invoke again and again, one call waiting for the
// other. The page's clock is coarse (WebKit rounds performance.now() to a millisecond), so calls are
// timed in batches of 25 and each batch gives its mean; a run's figure is the median over batches.
// Runs the dev build's program under Xvfb through WebKitWebDriver, in a sandboxed HOME.
//
//   node bench/bridge.mjs <build folder, or the program itself> [runs=5] [batches per run=40]
//
// Prints, for each command, the median of each run and the median over the runs; the last lines,
// "SUMMARY ms bridge_round_trip_<command> <ms>", are for scripts/bench.
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../tests/e2e/webdriver.mjs';
import { median, sandboxedDriver } from './support.mjs';

const [build, runsText = '5', callsText = '40'] = process.argv.slice(2);
if (!build) {
  console.error('usage: node bench/bridge.mjs <build folder> [runs] [calls per run]');
  process.exit(2);
}
const program = fs.statSync(build).isFile() ? path.resolve(build) : path.resolve(build, 'setup/native/tovarine-setup');
const runs = Number(runsText);
const calls = Number(callsText);

const { driver, stop } = await sandboxedDriver('bridge');
try {
  const results = { places: [], brell_state: [] };
  for (let run = 0; run < runs; run++) {
    const s = await driver.session(program, ['--automation']);
    await waitFor('the page bridge', () => s.script('return !!window.__webshell__;'));
    const times = await s.scriptAsync(
      `const [calls, done] = [arguments[0], arguments[arguments.length - 1]];
       (async () => {
         const out = { places: [], brell_state: [] };
         for (let i = 0; i < 20; i++) { await window.__webshell__.invoke('places'); await window.__webshell__.invoke('brell_state'); }
         for (let i = 0; i < calls; i++) {
           for (const cmd of ['places', 'brell_state']) {
             const t = performance.now();
             for (let j = 0; j < 25; j++) await window.__webshell__.invoke(cmd);
             out[cmd].push((performance.now() - t) / 25);
           }
         }
         done(out);
       })().catch((e) => done({ error: String(e) }));`,
      [calls],
    );
    if (times.error) throw new Error(times.error);
    for (const cmd of Object.keys(results)) results[cmd].push(median(times[cmd]));
    await s.end();
  }
  for (const [cmd, medians] of Object.entries(results)) {
    console.log(
      `${cmd}: median ${median(medians).toFixed(3)} ms per call over ${runs} runs of ${calls} batches ` +
        `(run medians ${medians.map((m) => m.toFixed(3)).join(', ')})`,
    );
  }
  for (const [cmd, medians] of Object.entries(results)) {
    console.log(`SUMMARY ms bridge_round_trip_${cmd} ${median(medians).toFixed(3)}`);
  }
} finally {
  stop();
}
