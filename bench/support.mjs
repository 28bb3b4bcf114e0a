// What the page benchmarks share: medians and spreads, and a WebKitWebDriver under Xvfb of its own
// in a sandboxed HOME.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver, freePort, startGroup, waitFor } from '../tests/e2e/webdriver.mjs';

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Lowest to highest, with `digits` decimals.
export const spread = (values, digits = 0) =>
  `${Math.min(...values).toFixed(digits)}..${Math.max(...values).toFixed(digits)}`;

// Starts WebKitWebDriver under Xvfb, with HOME, XDG_CONFIG_HOME and TMPDIR in a new folder of
// `name`'s; answers the driver once it answers, and `stop`, which ends driver and display and
// removes the folder (also done when this process exits, on SIGINT and SIGTERM too).
export async function sandboxedDriver(name) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `tovarine-bench-${name}-`));
  for (const dir of ['home', 'config', 'tmp']) fs.mkdirSync(path.join(work, dir));
  const port = await freePort();
  const xvfb = startGroup('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', 'WebKitWebDriver', `--port=${port}`], {
    env: {
      ...process.env,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      HOME: path.join(work, 'home'),
      XDG_CONFIG_HOME: path.join(work, 'config'),
      TMPDIR: path.join(work, 'tmp'),
    },
  });
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    xvfb.stopGroup();
    fs.rmSync(work, { recursive: true, force: true });
  };
  process.on('exit', stop);
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));
  const driver = new Driver(port);
  await waitFor('WebKitWebDriver', () => driver.ready());
  return { driver, stop };
}
