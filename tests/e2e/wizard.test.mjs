// The real program under Xvfb, driven through WebDriver (WebKitWebDriver), against the local release
// service and the demo installer: what a user sees and does from the first screen to the installed
// product. Screenshots of each screen go to TOVARINE_E2E_OUT.
//
// Each scenario runs the program in a sandbox of its own, as a user without a login session (no
// XDG_RUNTIME_DIR and no other XDG_* folder set) on a fresh machine would: a new, empty HOME, whose
// ~/.cache holds the program's folder (the download, the notices file, the web view's data and
// cache), ~/.config the Linux stand-in of the uninstall entries and ~/.local/share the demo
// installer's default folder; TMPDIR; and PATH with the recording stand-in as xdg-open.
// WebKitWebDriver starts the program through a small wrapper that reads the sandbox's environment
// and notes the display and the exit code.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Driver, freePort, rootScreenshot, sleep, startGroup, waitFor } from './webdriver.mjs';

const settings = {
  program: process.env.TOVARINE_SETUP_PROGRAM,
  devDir: process.env.TOVARINE_DEV_DIR,
  port: process.env.TOVARINE_DEV_RELEASE_PORT,
  source: process.env.TOVARINE_SOURCE_DIR,
  recorder: process.env.TOVARINE_RECORDER,
  notices: process.env.TOVARINE_NOTICES_FILE,
  out: process.env.TOVARINE_E2E_OUT,
};
for (const [name, value] of Object.entries(settings)) {
  if (!value) throw new Error(`the end-to-end tests need ${name} (run them through ctest)`);
}

const NOTICES_NAME = 'Tovarine Setup THIRD_PARTY_NOTICES.txt';
const LONG = 180_000; // an install on a busy machine

let work;
let control;
let wrapper;
let service;
let xvfb;
let driver;
let shots = 0;

function quoted(text) {
  return `'${String(text).replaceAll("'", `'\\''`)}'`;
}

function write(file, text, mode) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, mode ? { mode } : undefined);
}

function setMode(mode) {
  write(path.join(work, 'service', 'mode'), mode);
}

// A fresh user: folders of its own and the environment the next program start gets.
function sandbox(name, extra = {}) {
  const root = path.join(work, name);
  const box = {
    root,
    home: path.join(root, 'home'),
    config: path.join(root, 'home', '.config'),
    data: path.join(root, 'home', '.local', 'share'),
    tmp: path.join(root, 'tmp'),
    bin: path.join(root, 'bin'),
    record: path.join(root, 'record'),
    started: path.join(root, 'product-started'),
  };
  box.programFolder = path.join(box.home, '.cache', 'tovarine-setup');
  box.downloads = path.join(box.programFolder, 'downloads');
  for (const dir of [box.home, box.tmp, box.bin]) fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(settings.recorder, path.join(box.bin, 'xdg-open'));
  fs.chmodSync(path.join(box.bin, 'xdg-open'), 0o755);
  box.env = {
    HOME: box.home,
    TMPDIR: box.tmp,
    TOVARINE_RECORD_FILE: box.record,
    TOVARINE_DEMO_PRODUCT_MARKER: box.started,
    ...extra,
  };
  return box;
}

function useSandbox(box, extra = {}) {
  const lines = ['unset USERPROFILE LOCALAPPDATA XDG_RUNTIME_DIR XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME'];
  for (const [name, value] of Object.entries({ ...box.env, ...extra })) lines.push(`export ${name}=${quoted(value)}`);
  lines.push(`export PATH=${quoted(box.bin)}:"$PATH"`);
  write(path.join(control, 'env.sh'), lines.join('\n') + '\n');
}

async function launch(box, extra = {}) {
  useSandbox(box, extra);
  for (const file of ['exit-code', 'display']) fs.rmSync(path.join(control, file), { force: true });
  return driver.session(wrapper, ['--automation']);
}

function exitCode() {
  return waitFor('the program to end', () => {
    const file = path.join(control, 'exit-code');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() : undefined;
  }, 60_000);
}

async function screenshot(session, name) {
  shots += 1;
  await session.screenshot(path.join(settings.out, `${String(shots).padStart(2, '0')}-${name}.png`));
}

function fileOf(file, limit = 60_000) {
  return waitFor(`the file ${file}`, () => (fs.existsSync(file) ? fs.readFileSync(file) : undefined), limit);
}

function recordedArguments(bytes) {
  return bytes.toString('utf8').split('\0').filter((a, i, all) => i < all.length - 1 || a !== '');
}

// Waits until the left panel shows the phase's screen at rest (its entry animation done); text
// read before then may still be invisible.
function screen(s, kind, limit = 60_000) {
  return waitFor(`the ${kind} screen`, () =>
    s.script(
      `const el = document.querySelector('.screen');
       return !!el && el.dataset.screen === arguments[0] && el.style.opacity === '1' &&
              el.style.transform === 'translateY(0px)';`,
      [kind],
    ),
  limit);
}

// The text content of the first matching element: for one-line texts that may end in an ellipsis,
// whose rendered text the driver does not give.
async function content(s, xpath) {
  await s.element(xpath);
  return s.script(
    'return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.textContent;',
    [xpath],
  );
}

// Text of the first matching element, once it is there.
const headline = (s) => s.text("//h1[contains(@class, 'headline')]");
const button = (label) => `//button[normalize-space() = '${label}']`;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tovarine-e2e-'));
  control = path.join(work, 'control');
  fs.mkdirSync(control, { recursive: true });
  fs.rmSync(settings.out, { recursive: true, force: true });
  fs.mkdirSync(settings.out, { recursive: true });

  wrapper = path.join(control, 'tovarine-setup');
  write(
    wrapper,
    `#!/bin/sh
# Starts the program in the current sandbox and notes its display and exit code.
. "$TOVARINE_E2E_CONTROL/env.sh"
printf '%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" > "$TOVARINE_E2E_CONTROL/display"
"$TOVARINE_SETUP_PROGRAM" "$@" &
child=$!
trap 'kill -TERM $child 2>/dev/null' TERM INT
wait $child
code=$?
# A trapped signal ends the first wait early; the program's own end comes after.
if kill -0 $child 2>/dev/null; then wait $child; code=$?; fi
echo $code > "$TOVARINE_E2E_CONTROL/exit-code"
exit $code
`,
    0o755,
  );

  // The release service on the port the dev build's feed address names.
  fs.mkdirSync(path.join(work, 'service'), { recursive: true });
  setMode('normal');
  const dev = settings.devDir;
  service = startGroup(fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3', [
    path.join(settings.source, 'tools/release-service/serve.py'),
    '--port', settings.port,
    '--cert', path.join(dev, 'server.pem'),
    '--key', path.join(dev, 'server.key'),
    '--installer', path.join(dev, 'brell-setup.exe'),
    '--signature', path.join(dev, 'brell-setup.exe.minisig'),
    '--bad-signature', path.join(dev, 'bad.minisig'),
    '--state', path.join(work, 'service'),
  ]);
  await waitFor('the release service', () => service.output.includes('listening on') || (service.exitCode !== null ? (() => { throw new Error(`the release service ended with ${service.exitCode}`); })() : false));

  const driverPort = await freePort();
  xvfb = startGroup('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', 'WebKitWebDriver', `--port=${driverPort}`], {
    env: {
      ...process.env,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      TOVARINE_E2E_CONTROL: control,
      TOVARINE_SETUP_PROGRAM: settings.program,
    },
  });
  driver = new Driver(driverPort);
  await waitFor('WebKitWebDriver', () => driver.ready());
});

function cleanUp() {
  xvfb?.stopGroup();
  service?.stopGroup();
  if (work) fs.rmSync(work, { recursive: true, force: true });
}
after(cleanUp);
// Xvfb, the driver, the program and the service run in process groups of their own: they go
// with this process however it ends.
process.on('exit', cleanUp);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    cleanUp();
    process.exit(1);
  });
}

test('first install from the welcome screen, then Open Tovarine Brell', async () => {
  setMode('normal');
  // The installer takes its time, so the installing screen can be looked at.
  const box = sandbox('first');
  const s = await launch(box, { TOVARINE_DEMO_SLEEP_MS: '4000' });
  try {
    await screen(s, 'welcome');
    assert.equal(await headline(s), 'Install Tovarine.\nStart with a chat.');
    // places has answered: the folder chooser is there. No letter drives on this system.
    await s.element(button('Choose a folder'));
    assert.equal(await content(s, "//p[contains(@class, 'chooser-hint')]"), 'Apps go to your user folder on C:, models next to them');
    await screenshot(s, 'welcome');
    // The web view has made its data and cache before the click, in folders of their own.
    await waitFor('the web view\'s cache', () => fs.existsSync(path.join(box.programFolder, 'web', 'cache')));
    assert.ok(!fs.existsSync(box.downloads));

    await s.click(button('Install Tovarine'));
    await screen(s, 'installing');
    // While the installer runs: the download and the check are done, installing is the step now.
    await s.element("//li[@data-state = 'now' and contains(., 'Install for your account')]", LONG);
    assert.equal((await s.find("//li[@data-state = 'done']")).length, 2);
    assert.equal(await s.text("//span[contains(@class, 'progress-number')]"), '94');
    assert.equal(await s.text("//*[contains(@class, 'step-detail')]"), 'Unpacking. Almost done.');
    await screenshot(s, 'installing');

    await screen(s, 'done', LONG);
    assert.equal(await headline(s), 'You’re all set.\nSign in and chat.');
    assert.ok(
      (await s.text("//p[contains(., 'is installed.')]")).startsWith('Tovarine Brell 1.0.0 is installed.'),
    );
    await screenshot(s, 'done');
    assert.ok(fs.existsSync(path.join(box.data, 'Tovarine Brell', 'tovarine-brell.exe')));
    // The download went to a folder that only the program made and only this user can reach, on
    // disk, and it is gone once installed.
    for (const folder of [box.programFolder, box.downloads]) assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
    assert.deepEqual(fs.readdirSync(box.downloads), []);

    // Setup ends as soon as the product has started, perhaps before the driver hears of the click:
    // what counts is that the product ran and the program ended with 0.
    await s.click(button('Open Tovarine Brell')).catch(() => undefined);
    await fileOf(box.started);
    assert.equal(await exitCode(), '0');
  } finally {
    await s.end();
  }
});

test('already installed: the product is named, and Repair reinstalls it in place', async () => {
  setMode('normal');
  const box = sandbox('first');
  const installerArgs = path.join(box.root, 'installer-args');
  const s = await launch(box, { TOVARINE_DEMO_RECORD: installerArgs });
  try {
    await screen(s, 'present');
    assert.equal(await headline(s), 'Tovarine is already here.\nOpen it or repair it.');
    assert.equal(
      await s.text("//p[contains(., 'is installed on this computer.')]"),
      'Tovarine Brell 1.0.0 is installed on this computer. Repair it if something feels off. Your apps, models and settings stay.',
    );
    const folder = path.join(box.data, 'Tovarine Brell');
    assert.equal(
      await content(s, `//p[contains(@class, 'installed-in') and @title = '${folder}']`),
      `Installed in ${folder}. To move apps and models to another drive, use Brell > Settings > Storage.`,
    );
    await screenshot(s, 'already-installed');

    await s.click("//button[contains(., 'Repair')]");
    await screen(s, 'done', LONG);
    await screenshot(s, 'repaired');
    // The demo installer notes its arguments one a line.
    const args = (await fileOf(installerArgs)).toString('utf8').split('\n').filter(Boolean);
    assert.deepEqual(args, ['/S', `/D=${folder}`]);
  } finally {
    await s.end();
  }
  // Closing the window ends the program with 0.
  assert.equal(await exitCode(), '0');
});

test('a bad signature stops setup, and Try again works once the service is fixed', async () => {
  setMode('bad-signature');
  const box = sandbox('bad-signature');
  const s = await launch(box);
  try {
    await screen(s, 'welcome');
    await s.click(button('Install Tovarine'));
    await screen(s, 'error', LONG);
    assert.equal(await headline(s), 'That didn’t work.');
    assert.equal(
      await s.text("//p[contains(@class, 'error-box')]"),
      'The download does not match its signature. It was not installed.',
    );
    await screenshot(s, 'error');
    assert.ok(!fs.existsSync(path.join(box.data, 'Tovarine Brell')));

    setMode('normal');
    await s.click(button('Try again'));
    await screen(s, 'done', LONG);
    await screenshot(s, 'done-after-retry');
    assert.ok(fs.existsSync(path.join(box.data, 'Tovarine Brell', 'tovarine-brell.exe')));
  } finally {
    setMode('normal');
    await s.end();
  }
});

test('Open source licenses writes the notices file and opens it', async () => {
  const box = sandbox('notices');
  const s = await launch(box);
  try {
    await screen(s, 'welcome');
    await s.click(button('Open source licenses'));
    // In the program's folder of the user's own, not in the shared temporary folder.
    const file = path.join(box.downloads, NOTICES_NAME);
    const record = await fileOf(box.record);
    assert.deepEqual(recordedArguments(record), ['xdg-open', file]);
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(settings.notices)), 'the notices file differs from the build’s text');
    await screenshot(s, 'welcome-after-notices');

    // The footer's other links go to the browser.
    fs.rmSync(box.record);
    await s.click(button('Terms'));
    assert.deepEqual(recordedArguments(await fileOf(box.record)), ['xdg-open', 'https://tovarine.example/terms']);
  } finally {
    await s.end();
  }
});

test('the title bar: Minimize is granted and the page goes on', async () => {
  const box = sandbox('title-bar');
  const s = await launch(box);
  try {
    await screen(s, 'welcome');
    // The user's way: the title bar's button. The page shows nothing when a window command fails,
    // so the grant is checked with the same call made from the page once more.
    await s.click("//button[@aria-label = 'Minimize']");
    assert.equal(
      await s.script(
        `return window.__webshell__.invoke('plugin:window|minimize', { label: 'main' })
           .then(() => 'granted', (e) => String(e));`,
        [],
      ),
      'granted',
    );
    assert.equal(await headline(s), 'Install Tovarine.\nStart with a chat.');
  } finally {
    await s.end();
  }
});

test('Choose a folder through the system dialog, then install there', async () => {
  setMode('normal');
  const box = sandbox('chosen');
  const chosen = path.join(box.root, 'Chosen Place');
  fs.mkdirSync(chosen, { recursive: true });
  // The program's folder as an earlier version left it: the web engine made it with its own mode
  // and filled it. It is the user's own and nobody else may write it, so it is tightened and used.
  fs.mkdirSync(path.join(box.programFolder, 'WebKitCache'), { recursive: true });
  fs.chmodSync(box.programFolder, 0o755);
  const s = await launch(box);
  try {
    await screen(s, 'welcome');
    await s.click(button('Choose a folder'));
    // Answer the dialog with the keyboard, as a user would: "/" opens its location bar, then the
    // folder's path and Enter.
    const [display, xauthority] = fs.readFileSync(path.join(control, 'display'), 'utf8').split('\n');
    const x = { ...process.env, DISPLAY: display, XAUTHORITY: xauthority };
    const xdotool = (...args) => execFileSync('xdotool', args, { env: x, encoding: 'utf8' }).trim();
    const dialog = await waitFor('the folder dialog', () => {
      try {
        return xdotool('search', '--name', '^Where should Tovarine live\\?$').split('\n')[0];
      } catch {
        return undefined; // not mapped yet
      }
    });
    xdotool('windowfocus', '--sync', dialog);
    await sleep(500); // its widgets are drawn just after it maps
    xdotool('key', 'slash');
    await sleep(500);
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '20', chosen);
    await sleep(300);
    shots += 1;
    rootScreenshot(x, path.join(settings.out, `${String(shots).padStart(2, '0')}-folder-dialog.png`));
    xdotool('key', 'Return');

    await s.element(button('Another folder'));
    assert.equal(await content(s, "//p[contains(@class, 'chooser-hint')]"), `Apps and models go to ${chosen}`);
    await screenshot(s, 'folder-chosen');

    await s.click(button('Install Tovarine'));
    await screen(s, 'done', LONG);
    assert.ok(fs.existsSync(path.join(chosen, 'Apps', 'Tovarine Brell', 'tovarine-brell.exe')));
    const record = JSON.parse(fs.readFileSync(path.join(box.home, '.tovarine', 'location.json'), 'utf8'));
    assert.deepEqual(record, { root: chosen });
    assert.equal(fs.statSync(box.programFolder).mode & 0o777, 0o700);
  } finally {
    await s.end();
  }
});
