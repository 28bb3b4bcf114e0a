// The built page in Debian's Chromium with a stand-in for the shell's command bridge: what the
// user can do while screens change, how an install that ends at once is shown, the progress bar's
// first value, and screens whose content is taller than the panel. Every animation frame is
// recorded, so the checks see what was drawn, not only where it ended.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { previewPlaces } from '../../src/previewPlaces.mjs';
import { openPage, screenshot, serverAndBrowser } from './support.mjs';

const WAIT = { timeout: 30_000 };
const GIB = 1024 ** 3;
// The preview's drives: a nearly full C: and a roomy D:.
const PLACES = previewPlaces();
const shared = serverAndBrowser();

/**
 * Runs before the page's scripts: the bridge answers the start-up questions at once, records every
 * call, and keeps install_brell pending (window.__bridge.answer settles it) unless told to reject.
 */
function standIn({ installed, places, rejectWith }) {
  const calls = [];
  const handlers = new Set();
  window.__bridge = { calls, answer: null, emit: (payload) => handlers.forEach((h) => h(payload)) };
  window.__webshell__ = {
    invoke(cmd, args) {
      calls.push(cmd);
      switch (cmd) {
        case 'brell_state':
          return Promise.resolve({ installed, version: '0.1.0' });
        case 'places':
          return Promise.resolve(places);
        case 'install_brell':
          if (rejectWith !== undefined) return Promise.reject(rejectWith);
          return new Promise((resolve, reject) => (window.__bridge.answer = { resolve, reject, args }));
        default:
          return Promise.resolve(null);
      }
    },
    listen(event, handler) {
      calls.push('listen');
      handlers.add(handler);
      return Promise.resolve(() => handlers.delete(handler));
    },
  };

  // One record per animation frame of what stands in the left panel.
  window.__frames = [];
  const frame = () => {
    const el = document.querySelector('.screen');
    if (el) {
      const button = el.querySelector('.button.primary');
      const fill = el.querySelector('.progress-fill');
      window.__frames.push({
        screen: el.dataset.screen,
        opacity: Number(el.style.opacity),
        inert: el.inert,
        text: el.textContent,
        buttonBottom: button ? button.getBoundingClientRect().bottom : null,
        fillWidth: fill ? fill.getBoundingClientRect().width : null,
      });
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

async function withBridge(options, body) {
  const { context, page, errors } = await openPage(shared.browser);
  try {
    await page.addInitScript(standIn, { installed: false, places: PLACES, ...options });
    await page.goto(shared.server.url);
    await body(page);
    assert.deepEqual(errors.map(String), []);
  } finally {
    await context.close();
  }
}

/** Waits until the screen of `kind` stands fully shown. */
function shown(page, kind) {
  return page.waitForFunction(
    (k) => {
      const el = document.querySelector('.screen');
      return el?.dataset.screen === k && el.style.opacity === '1';
    },
    kind,
    WAIT,
  );
}

const calls = (page, cmd) => page.evaluate((c) => window.__bridge.calls.filter((x) => x === c).length, cmd);
const framesSince = (page, from) => page.evaluate((n) => window.__frames.slice(n), from);
const frameCount = (page) => page.evaluate(() => window.__frames.length);

async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, bottom: box.y + box.height };
}

describe('a screen that is leaving', () => {
  it('takes no second click: a double click on Install sends one install_brell', async () => {
    await withBridge({}, async (page) => {
      await shown(page, 'welcome');
      const install = page.getByRole('button', { name: 'Install Tovarine' });
      const at = await centre(install);
      const from = await frameCount(page);
      await page.mouse.dblclick(at.x, at.y);

      // Still on its way out: not focusable, not under the pointer, deaf to the keyboard.
      const now = await page.evaluate(
        ([x, y]) => {
          const el = document.querySelector('.screen');
          return {
            screen: el.dataset.screen,
            inert: el.inert,
            focusInside: el.contains(document.activeElement),
            hit: document.elementFromPoint(x, y)?.textContent ?? null,
          };
        },
        [at.x, at.y],
      );
      assert.equal(now.screen, 'welcome');
      assert.equal(now.inert, true);
      assert.equal(now.focusInside, false);
      assert.notEqual(now.hit, 'Install Tovarine');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Space');
      await page.mouse.click(at.x, at.y);

      await shown(page, 'installing');
      assert.equal(await calls(page, 'install_brell'), 1);
      assert.equal(await calls(page, 'listen'), 1);

      const leave = (await framesSince(page, from)).filter((f) => f.screen === 'welcome');
      assert.ok(leave.length > 0);
      assert.ok(leave.every((f) => f.inert || f.opacity === 1));
      // The button only rises with the leave (at most 8 px); it never drops as the footer goes.
      const drop = Math.max(...leave.map((f) => f.buttonBottom)) - at.bottom;
      assert.ok(drop <= 0.5, `the Install button moved ${drop} px down while leaving`);
      // The leave ends once the screen is gone: no run of blank frames before the next screen.
      const blank = leave.filter((f) => f.opacity <= 0.005).length;
      assert.ok(blank <= 1, `the welcome screen stood invisible for ${blank} frames`);
    });
  });

  it('cannot open the product after Repair was pressed', async () => {
    await withBridge({ installed: true }, async (page) => {
      await shown(page, 'present');
      const open = await centre(page.getByRole('button', { name: 'Open Tovarine Brell' }));
      const repair = await centre(page.getByRole('button', { name: 'Repair' }));
      await page.mouse.click(repair.x, repair.y);
      await page.mouse.click(open.x, open.y);
      await shown(page, 'installing');
      assert.equal(await calls(page, 'open_brell'), 0);
      assert.equal(await calls(page, 'install_brell'), 1);
    });
  });
});

describe('an install that ends at once', () => {
  it('shows Starting… before the error, after Install and after Try again', async () => {
    const text = 'Could not reach the release server: connection refused';
    await withBridge({ rejectWith: text }, async (page) => {
      await shown(page, 'welcome');
      for (const name of ['Install Tovarine', 'Try again']) {
        const from = await frameCount(page);
        await page.getByRole('button', { name }).click();
        await shown(page, 'error');
        const frames = await framesSince(page, from);
        const starting = frames.findIndex(
          (f) => f.screen === 'installing' && f.opacity >= 0.99 && f.text.includes('Starting…'),
        );
        assert.ok(starting >= 0, `${name}: screens ${[...new Set(frames.map((f) => f.screen))]}`);
        assert.ok(frames.slice(starting).some((f) => f.screen === 'error'));
        assert.equal(await page.locator('.error-box').textContent(), text);
      }
      assert.equal(await calls(page, 'install_brell'), 2);
    });
  });
});

describe('the progress bar', () => {
  it('starts empty at the first report instead of shrinking the moving block', async () => {
    await withBridge({}, async (page) => {
      await shown(page, 'welcome');
      await page.getByRole('button', { name: 'Install Tovarine' }).click();
      await shown(page, 'installing');
      await page.waitForFunction(() => window.__bridge.answer !== null, undefined, WAIT);
      assert.equal(await page.locator('.progress-block').count(), 1);
      const from = await frameCount(page);
      await page.evaluate(() => window.__bridge.emit({ received: 0, stage: 'downloading', total: 14_800_000 }));
      // The fill's width would animate over 300 ms: watch well beyond that.
      await page.waitForFunction((n) => window.__frames.length > n + 30, from, WAIT);
      const widths = (await framesSince(page, from)).map((f) => f.fillWidth).filter((w) => w !== null);
      assert.ok(widths.length > 0);
      assert.deepEqual([...new Set(widths)], [0]);
      assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '0');

      await page.evaluate(() => window.__bridge.emit({ received: 7_400_000, stage: 'downloading', total: 14_800_000 }));
      await page.locator('.progress-number', { hasText: '40' }).waitFor(WAIT);
    });
  });
});

describe('a screen taller than the panel', () => {
  /** Asserts that each button lies inside the left panel's padding box, above the footer. */
  async function insidePanel(page, names) {
    const [panel, footer] = await page.evaluate(() => [
      document.querySelector('.left').getBoundingClientRect().toJSON(),
      document.querySelector('.left > :last-child').getBoundingClientRect().toJSON(),
    ]);
    for (const name of names) {
      const box = await page.getByRole('button', { name }).boundingBox();
      assert.ok(box.y >= panel.top && box.y + box.height <= footer.top, `${name} at ${JSON.stringify(box)}`);
      assert.ok(box.x >= panel.left && box.x + box.width <= panel.right, `${name} at ${JSON.stringify(box)}`);
    }
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
  }

  it('keeps Install in the window with many drive rows and the warning', async () => {
    const drives = 'CDEFGHIJKLMNOPQRSTUV'.split('').map((l, i) => ({
      name: `${l}:`,
      mount: `${l}:\\`,
      total: 931 * GIB,
      free: (i === 0 ? 21 : 100 + i * 37) * GIB,
      removable: false,
    }));
    await withBridge({ places: { ...PLACES, drives } }, async (page) => {
      await shown(page, 'welcome');
      assert.ok(await page.locator('.chooser-warning').isVisible());
      const rows = await page
        .locator('.choice')
        .evaluateAll((bs) => new Set(bs.map((b) => b.getBoundingClientRect().top)).size);
      assert.ok(rows >= 4, `${rows} rows of drive buttons`);
      await insidePanel(page, ['Install Tovarine']);
      // What does not fit scrolls within the screen.
      const body = page.locator('.screen-body');
      assert.ok(await body.evaluate((e) => e.scrollHeight > e.clientHeight));
      await body.evaluate((e) => e.scrollTo(0, e.scrollHeight));
      assert.ok(await page.locator('.chooser-warning').isVisible());
      await screenshot(page, '8-welcome-many-drives');
    });
  });

  it('keeps Try again and Get help in the window under a long error text', async () => {
    const long = `Could not reach the release server: ${'the connection was reset by the peer; '.repeat(40)}${'x'.repeat(600)}`;
    await withBridge({ rejectWith: long }, async (page) => {
      await shown(page, 'welcome');
      await page.getByRole('button', { name: 'Install Tovarine' }).click();
      await shown(page, 'error');
      await insidePanel(page, ['Try again', 'Get help']);
      const box = await page.locator('.error-box').evaluate((e) => [e.scrollWidth, e.clientWidth]);
      assert.ok(box[0] <= box[1], `the error text is ${box[0]} px wide in a box of ${box[1]} px`);
      await screenshot(page, '9-error-long');
    });
  });
});
