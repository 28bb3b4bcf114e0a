// The built page in Debian's Chromium, in its browser preview mode (no shell bridge): the first
// frame before any script, each preview flag, and reduced motion. Screenshots of every phase go
// to PAGE_SHOTS for a person to look at.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openPage, screenshot, serverAndBrowser } from './support.mjs';

const WAIT = { timeout: 30_000 };
const shared = serverAndBrowser();

async function withPage(query, body, options) {
  const { context, page, errors } = await openPage(shared.browser, options);
  try {
    await page.goto(`${shared.server.url}/${query}`);
    await body(page);
    assert.deepEqual(errors.map(String), []);
  } finally {
    await context.close();
  }
}

const text = (page, selector) => page.locator(selector).first().textContent();

/** The picture's opacity and blur once its 700 ms transition has settled. */
async function pictureLook(page, opacity, blur) {
  await page.waitForFunction(
    ([o, b]) => {
      const s = getComputedStyle(document.querySelector('.picture'));
      return Math.abs(Number(s.opacity) - o) < 0.001 && s.filter === `blur(${b}px)`;
    },
    [opacity, blur],
    WAIT,
  );
}

/** Every figure shown during an install, recorded on each change of the page. */
async function recordFigures(page) {
  await page.evaluate(() => {
    window.__figures = [];
    const sample = () => {
      const n = document.querySelector('.progress-number')?.textContent;
      const h = document.querySelector('.progress-heading')?.textContent;
      const now = n ?? h ?? null;
      if (now !== null && now !== window.__figures.at(-1)) window.__figures.push(now);
    };
    new MutationObserver(sample).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
}

describe('the first frame', () => {
  it('is the loading render before any script runs', async () => {
    await withPage(
      '',
      async (page) => {
        assert.equal(await page.title(), 'Tovarine Setup');
        assert.equal(await page.locator('html').getAttribute('lang'), 'en');
        assert.equal(
          await page.locator('meta[name=viewport]').getAttribute('content'),
          'width=device-width, initial-scale=1',
        );
        const preloads = await page
          .locator('link[rel=preload]')
          .evaluateAll((ls) => ls.map((l) => `${l.getAttribute('as')} ${l.getAttribute('href')}`));
        assert.equal(preloads.length, 3);
        assert.ok(preloads.some((p) => /^font \/assets\/manrope-latin-wght-normal-.*\.woff2$/.test(p)));
        assert.ok(preloads.some((p) => /^font \/assets\/bricolage-grotesque-latin-wght-normal-.*\.woff2$/.test(p)));
        assert.ok(preloads.includes('image /brell.webp'));
        assert.equal(await page.locator('script[type=module][async]').count(), 1);

        assert.equal(await page.getByRole('button', { name: 'Close' }).getAttribute('title'), 'Close');
        assert.equal(await page.getByRole('button', { name: 'Close' }).isEnabled(), true);
        const screen = page.locator('.screen');
        assert.equal(await screen.innerHTML(), '');
        assert.equal(await screen.evaluate((e) => getComputedStyle(e).opacity), '0');
        assert.equal(
          await screen.evaluate((e) => getComputedStyle(e).transform),
          'matrix(1, 0, 0, 1, 0, 12)',
        );
        assert.equal(await page.locator('.legal-placeholder').count(), 1);
        assert.equal(await page.locator('.legal').count(), 0);
        await pictureLook(page, 0.45, 3);
        assert.equal(
          await text(page, '.caption'),
          'The Brell opens to a chat. Ask about a folder on this computer, and open every Tovarine app from its sidebar.',
        );
        await screenshot(page, '1-loading');
      },
      { javaScriptEnabled: false },
    );
  });

  it('is taken over in place by the script, without a new frame', async () => {
    const { context, page, errors } = await openPage(shared.browser);
    try {
      // Hold the script back until the pre-rendered elements have been marked.
      let release;
      const held = new Promise((r) => (release = r));
      await page.route(/\/assets\/index-.*\.js$/, async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(shared.server.url, { waitUntil: 'domcontentloaded' });
      await page.evaluate(() => {
        window.__first = ['.titlebar', '.picture', '.caption', '.screen'].map((s) =>
          document.querySelector(s),
        );
      });
      release();
      await page.getByRole('button', { name: 'Install Tovarine' }).waitFor(WAIT);
      const same = await page.evaluate(() =>
        window.__first.slice(0, 3).map((e, i) => e === document.querySelector(['.titlebar', '.picture', '.caption'][i])),
      );
      assert.deepEqual(same, [true, true, true]);
      assert.deepEqual(errors.map(String), []);
    } finally {
      await context.close();
    }
  });
});

describe('the not-found page', () => {
  it('is a page of its own without scripts', async () => {
    await withPage('404.html', async (page) => {
      assert.equal(await text(page, '.headline'), 'Nothing here.');
      assert.equal(await page.locator('script').count(), 0);
      await screenshot(page, '7-not-found');
    });
  });
});

describe('preview mode without flags', () => {
  it('welcomes with the chooser, installs and ends on the done screen', async () => {
    await withPage('', async (page) => {
      await page.getByRole('button', { name: 'Install Tovarine' }).waitFor(WAIT);
      assert.equal(await text(page, '.headline'), 'Install Tovarine.Start with a chat.');
      const c = page.getByRole('button', { name: /^C:/ });
      const d = page.getByRole('button', { name: /^D:/ });
      assert.equal(await c.textContent(), 'C: 21.0 GB free');
      assert.equal(await d.textContent(), 'D: 410 GB free');
      assert.equal(await c.getAttribute('aria-pressed'), 'true');
      assert.equal(
        await c.locator('.choice-free').evaluate((e) => getComputedStyle(e).color),
        'rgb(196, 194, 189)',
      );
      assert.equal(
        await text(page, '.chooser-warning'),
        'C: has 21.0 GB free. Models take 5 to 20 GB each; D: has 410 GB.',
      );
      assert.equal(
        await text(page, '.legal'),
        'By installing you agree to the Terms and the Privacy Policy. Open source licenses',
      );
      await pictureLook(page, 0.45, 3);
      await screenshot(page, '2-welcome');

      await page.getByRole('button', { name: 'Choose a folder' }).click();
      await page.getByRole('button', { name: 'Another folder' }).waitFor(WAIT);
      assert.equal(await text(page, '.chooser-hint'), 'Apps and models go to E:\\Tools\\Tovarine');
      assert.equal(await page.getByRole('button', { name: 'Another folder' }).getAttribute('aria-pressed'), 'true');
      assert.equal(await c.getAttribute('aria-pressed'), 'false');
      await screenshot(page, '2-welcome-folder');

      // Links open a new tab that cannot reach back to the page (the site is answered locally).
      await page.context().route(/^https:\/\/tovarine\.example\//, (route) =>
        route.fulfill({ contentType: 'text/html', body: '<title>site</title>' }),
      );
      const [popup] = await Promise.all([
        page.waitForEvent('popup'),
        page.getByRole('button', { name: 'Terms' }).click(),
      ]);
      assert.match(popup.url(), /\/terms$/);
      assert.equal(await popup.evaluate(() => window.opener), null);
      await popup.close();

      await recordFigures(page);
      const started = Date.now();
      await page.getByRole('button', { name: 'Install Tovarine' }).click();
      await page.locator('.status-line').waitFor(WAIT);
      const close = page.getByRole('button', { name: 'Close' });
      assert.equal(await close.isDisabled(), true);
      assert.equal(await close.getAttribute('title'), 'Setup is installing. It closes when it is done.');
      assert.equal(await page.getByRole('button', { name: 'Minimize' }).isEnabled(), true);
      assert.equal(await text(page, '.status-line'), ' Installing');

      await page.locator('.progress-number', { hasText: /^[4-6]\d$/ }).waitFor(WAIT);
      await screenshot(page, '3-installing');
      await page.getByText('You’re all set.').waitFor(WAIT);
      // The canned waits add up to just over six seconds.
      const took = Date.now() - started;
      assert.ok(took >= 6000, `the preview install took ${took} ms`);
      assert.equal(
        await text(page, '.lead'),
        'Tovarine Brell 0.1.0 is installed. You can find it later in the Start menu and the tray.',
      );
      assert.equal(await close.isEnabled(), true);
      await pictureLook(page, 1, 0);
      await screenshot(page, '4-done');

      // "Starting…" stands until the first report, which a slow machine may deliver before the
      // welcome screen has left: the installing screen then enters on the figure.
      const figures = (await page.evaluate(() => window.__figures)).filter((f) => f !== 'Starting…');
      const numbers = figures.map(Number);
      assert.equal(numbers[0], 0);
      assert.deepEqual(numbers.slice(-2), [86, 94]);
      assert.ok(numbers.includes(79), `figures: ${numbers}`);
      assert.equal(numbers.length, 24, `figures: ${numbers}`);
      for (let i = 1; i < numbers.length; i++) assert.ok(numbers[i] > numbers[i - 1], `figures: ${numbers}`);
    });
  });
});

describe('preview mode flags', () => {
  it('"unknown": Downloading… on an indeterminate bar, then 86', async () => {
    await withPage('?unknown', async (page) => {
      await recordFigures(page);
      await page.getByRole('button', { name: 'Install Tovarine' }).click(WAIT);
      await page.getByText('Downloading…').waitFor(WAIT);
      const bar = page.getByRole('progressbar');
      assert.equal(await bar.getAttribute('aria-valuenow'), null);
      assert.equal(await bar.locator('.progress-block').count(), 1);
      assert.equal(
        await bar.locator('.progress-block').evaluate((e) => getComputedStyle(e).animationName),
        'sweep',
      );
      assert.equal(
        await page.locator('.status-line .status-dot').evaluate((e) => getComputedStyle(e).animationName),
        'pulse',
      );
      await screenshot(page, '3-installing-unknown-size');
      await page.locator('.progress-number', { hasText: '86' }).waitFor(WAIT);
      const figures = (await page.evaluate(() => window.__figures)).filter((f) => f !== 'Starting…');
      assert.deepEqual(figures.slice(0, 2), ['Downloading…', '86']);
    });
  });

  it('"fail": the error screen with the signature text; Try again starts afresh', async () => {
    await withPage('?fail', async (page) => {
      await page.getByRole('button', { name: 'Install Tovarine' }).click(WAIT);
      await page.getByText('That didn’t work.').waitFor(WAIT);
      assert.equal(
        await text(page, '.error-box'),
        'The download does not match its signature. It was not installed.',
      );
      assert.equal(await text(page, '.status-line'), ' Setup stopped');
      assert.equal(await page.locator('.legal').count(), 0);
      await pictureLook(page, 0.25, 3);
      await screenshot(page, '5-error');
      await recordFigures(page);
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.locator('.progress-number', { hasText: /^[1-7]\d$/ }).waitFor(WAIT);
      const figures = (await page.evaluate(() => window.__figures)).filter((f) => f !== 'Starting…');
      assert.equal(figures[0], '0');
      assert.equal(await page.getByRole('button', { name: 'Close' }).isDisabled(), true);
    });
  });

  it('"installed": the present screen with 0.1.0 and no Installed-in line', async () => {
    await withPage('?installed', async (page) => {
      await page.getByRole('button', { name: 'Open Tovarine Brell' }).waitFor(WAIT);
      assert.equal(
        await text(page, '.lead'),
        'Tovarine Brell 0.1.0 is installed on this computer. Repair it if something feels off. Your apps, models and settings stay.',
      );
      assert.equal(await page.locator('.installed-in').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Repair' }).textContent(), ' Repair');
      await pictureLook(page, 1, 0);
      await screenshot(page, '6-present');
    });
  });
});

describe('reduced motion', () => {
  it('stills the dots and turns the moving block into a full-width fading bar', async () => {
    await withPage(
      '?unknown',
      async (page) => {
        await page.getByRole('button', { name: 'Install Tovarine' }).click(WAIT);
        await page.getByText('Downloading…').waitFor(WAIT);
        const dot = page.locator('.status-line .status-dot');
        assert.equal(await dot.evaluate((e) => getComputedStyle(e).animationName), 'none');
        assert.equal(await page.locator('.step-dot').evaluate((e) => getComputedStyle(e).animationName), 'none');
        const block = page.locator('.progress-block');
        const [blockWidth, trackWidth, animation] = await block.evaluate((e) => [
          e.getBoundingClientRect().width,
          e.parentElement.getBoundingClientRect().width,
          getComputedStyle(e).animationName,
        ]);
        assert.equal(blockWidth, trackWidth);
        assert.equal(animation, 'fade');
        await screenshot(page, '3-installing-reduced-motion');
      },
      { reducedMotion: 'reduce' },
    );
  });
});
