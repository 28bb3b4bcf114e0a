import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { SetupPage } from '../../src/SetupPage';
import type { PlacesReply } from '../../src/types';
import { previewPlaces } from '../../src/previewPlaces.mjs';
import { deferred, FakeBridge, install } from './fakeBridge';

const T = { timeout: 10_000 };
// The preview's drives: a nearly full C: and a roomy D:.
const PLACES = previewPlaces();

function bridge(overrides: ConstructorParameters<typeof FakeBridge>[0] = {}) {
  const b = new FakeBridge({
    brell_state: async () => ({ installed: false, version: null }),
    places: async () => PLACES,
    ...overrides,
  });
  install(b);
  return b;
}

const installButton = () => screen.findByRole('button', { name: 'Install Tovarine' }, T);

afterEach(() => {
  cleanup();
  install(undefined);
});

describe('start-up', () => {
  it('shows the already-installed screen with the version', async () => {
    bridge({
      brell_state: async () => ({ installed: true, version: '0.1.0' }),
      places: async () => ({ ...PLACES, brellDir: 'C:\\Users\\me\\Tovarine\\Apps\\Tovarine Brell' }),
    });
    render(<SetupPage />);
    await screen.findByText(
      'Tovarine Brell 0.1.0 is installed on this computer. Repair it if something feels off. Your apps, models and settings stay.',
      undefined,
      T,
    );
    const line = await screen.findByText(/^Installed in /, undefined, T);
    expect(line.textContent).toBe(
      'Installed in C:\\Users\\me\\Tovarine\\Apps\\Tovarine Brell. To move apps and models to another drive, use Brell > Settings > Storage.',
    );
    expect(line.getAttribute('title')).toBe('C:\\Users\\me\\Tovarine\\Apps\\Tovarine Brell');
    expect(screen.queryByText('Open source licenses')).toBeNull();
  });

  it.each([[null], ['']])('leaves the version out when it is %j', async (version) => {
    bridge({ brell_state: async () => ({ installed: true, version }) });
    render(<SetupPage />);
    await screen.findByText(/^Tovarine Brell is installed on this computer\./, undefined, T);
  });

  it('treats a failed product question as not installed and still shows the chooser', async () => {
    bridge({ brell_state: () => Promise.reject('registry unreadable') });
    render(<SetupPage />);
    await installButton();
    expect(screen.getByText('Install to')).toBeTruthy();
    expect(screen.getByText('Open source licenses')).toBeTruthy();
  });

  it('without places: no chooser, and the install sends root null', async () => {
    const b = bridge({
      places: () => Promise.reject('path contains invalid UTF-8 characters'),
      install_brell: () => new Promise(() => undefined),
    });
    render(<SetupPage />);
    fireEvent.click(await installButton());
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
    expect(b.calls.find((c) => c.cmd === 'install_brell')?.args).toEqual({ root: null });
    expect(screen.queryByText('Install to')).toBeNull();
  });
});

describe('buttons that call the native side', () => {
  it('sends the saved root with Repair, and opens the product, the links and the notices', async () => {
    const b = bridge({
      brell_state: async () => ({ installed: true, version: '0.1.0' }),
      places: async () => ({ ...PLACES, root: 'D:\\Tovarine' }),
      install_brell: () => new Promise(() => undefined),
      open_brell: async () => null,
      open_url: async () => null,
      open_notices: async () => null,
    });
    const { unmount } = render(<SetupPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Open Tovarine Brell' }, T));
    await waitFor(() => expect(b.commands()).toContain('open_brell'));
    fireEvent.click(screen.getByRole('button', { name: 'Repair' }));
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
    expect(b.calls.find((c) => c.cmd === 'install_brell')?.args).toEqual({ root: 'D:\\Tovarine' });
    unmount();

    b.answers.brell_state = async () => ({ installed: false, version: null });
    b.calls = [];
    render(<SetupPage />);
    await installButton();
    fireEvent.click(screen.getByRole('button', { name: 'Terms' }));
    fireEvent.click(screen.getByRole('button', { name: 'Privacy Policy' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open source licenses' }));
    await waitFor(() => expect(b.commands()).toContain('open_notices'));
    expect(b.calls.filter((c) => c.cmd === 'open_url').map((c) => c.args)).toEqual([
      { url: 'https://tovarine.example/terms' },
      { url: 'https://tovarine.example/privacy' },
    ]);
  });
});

describe('an install', () => {
  it('subscribes first, follows the events, ends on the answer and ignores late events', async () => {
    const answer = deferred<string>();
    const b = bridge({
      places: async () => ({ ...PLACES, root: 'D:\\Tovarine' }),
      install_brell: () => answer.promise,
    });
    b.removeOnUnlisten = false; // the page must drop late events on its own
    render(<SetupPage />);
    fireEvent.click(await installButton());
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
    expect(b.commands().indexOf('listen')).toBeLessThan(b.commands().indexOf('install_brell'));
    expect(b.calls.find((c) => c.cmd === 'install_brell')?.args).toEqual({ root: 'D:\\Tovarine' });

    await screen.findByText('Starting…', undefined, T);
    const close = screen.getByRole('button', { name: 'Close' });
    expect(close.hasAttribute('disabled')).toBe(true);
    expect(close.getAttribute('title')).toBe('Setup is installing. It closes when it is done.');
    expect(screen.getByRole('button', { name: 'Minimize' }).hasAttribute('disabled')).toBe(false);

    act(() => b.emit('setup:stage', { received: 0, stage: 'downloading', total: 1000 }));
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    act(() => b.emit('setup:stage', { received: 500, stage: 'downloading', total: 1000 }));
    expect(screen.getByText('40')).toBeTruthy();
    act(() => b.emit('setup:stage', { stage: 'verifying' }));
    expect(screen.getByText('86')).toBeTruthy();
    expect(screen.getByText('Only files we signed are run.')).toBeTruthy();

    await act(async () => answer.resolve('1.2.3'));
    await screen.findByText(
      'Tovarine Brell 1.2.3 is installed. You can find it later in the Start menu and the tray.',
      undefined,
      T,
    );
    expect(b.unlistens).toBe(1);
    act(() => b.emit('setup:stage', { stage: 'installing' }));
    expect(screen.queryByText('94')).toBeNull();
    expect(screen.getByText('You’re all set.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close' }).hasAttribute('disabled')).toBe(false);
  });

  it('shows no figure while the download size is unknown', async () => {
    const b = bridge({ install_brell: () => new Promise(() => undefined) });
    render(<SetupPage />);
    fireEvent.click(await installButton());
    await screen.findByText('Starting…', undefined, T);
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
    act(() => b.emit('setup:stage', { received: 0, stage: 'downloading', total: null }));
    expect(screen.getByText('Starting…')).toBeTruthy();
    act(() => b.emit('setup:stage', { received: 700, stage: 'downloading', total: null }));
    expect(screen.getByText('Downloading…')).toBeTruthy();
    expect(screen.getByRole('progressbar').hasAttribute('aria-valuenow')).toBe(false);
    act(() => b.emit('setup:stage', { stage: 'verifying' }));
    expect(screen.getByText('86')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('86');
  });

  it.each([
    ['a native error text', 'Could not reach the release server: timed out', 'Could not reach the release server: timed out'],
    ['an error object', new Error('The download does not match its signature. It was not installed.'), 'The download does not match its signature. It was not installed.'],
    ['another value', 42, '42'],
  ])('shows the rejection of install_brell as %s', async (_, rejection, shown) => {
    const b = bridge({ install_brell: () => Promise.reject(rejection) });
    render(<SetupPage />);
    fireEvent.click(await installButton());
    await screen.findByText('That didn’t work.', undefined, T);
    expect(screen.getByText(shown).className).toBe('error-box');
    expect(b.unlistens).toBe(1);
  });

  it('shows a rejected subscription and never calls install_brell; Try again starts afresh', async () => {
    const b = bridge({ install_brell: () => new Promise(() => undefined) });
    b.listenAnswer = () => Promise.reject('event plugin refused');
    render(<SetupPage />);
    fireEvent.click(await installButton());
    await screen.findByText('event plugin refused', undefined, T);
    expect(b.commands()).not.toContain('install_brell');
    b.answers.open_url = async () => null;
    fireEvent.click(screen.getByRole('button', { name: 'Get help' }));
    await waitFor(() => expect(b.commands()).toContain('open_url'));
    expect(b.calls.find((c) => c.cmd === 'open_url')?.args).toEqual({ url: 'https://tovarine.example/support' });

    b.listenAnswer = null;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByText('Starting…', undefined, T);
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
  });

  it('sends install_brell once for a double click, and the leaving screen takes no input', async () => {
    const b = bridge({ install_brell: () => new Promise(() => undefined) });
    render(<SetupPage />);
    const button = await installButton();
    // Fully shown first: a screen that cannot be seen yet has nothing to leave.
    await waitFor(() => expect((document.querySelector('.screen') as HTMLElement).style.opacity).toBe('1'));
    fireEvent.click(button);
    fireEvent.click(button);
    const leaving = document.querySelector('.screen') as HTMLElement;
    expect(leaving.dataset.screen).toBe('welcome');
    expect(leaving.inert).toBe(true);
    await screen.findByText('Starting…', undefined, T);
    fireEvent.click(button);
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
    expect(b.commands().filter((c) => c === 'install_brell')).toHaveLength(1);
    expect(b.commands().filter((c) => c === 'listen')).toHaveLength(1);
    expect((document.querySelector('.screen') as HTMLElement).inert).toBe(false);
  });

  it.each([
    ['rejected at once', () => Promise.reject('Could not reach the release server: refused')],
    ['answered at once', () => Promise.resolve('1.2.3')],
  ])('still shows Starting… when install_brell is %s, then the outcome', async (_, answer) => {
    const b = bridge({ install_brell: answer });
    render(<SetupPage />);
    const seen: string[] = [];
    const watch = new MutationObserver(() => {
      const now = document.querySelector('.screen')?.textContent ?? '';
      if (now !== seen.at(-1)) seen.push(now);
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    fireEvent.click(await installButton());
    await waitFor(() => expect(document.querySelector('.screen')?.getAttribute('data-screen')).toMatch(/done|error/));
    watch.disconnect();
    const starting = seen.findIndex((t) => t.includes('Starting…'));
    expect(starting).toBeGreaterThan(-1);
    expect(seen.slice(starting + 1).some((t) => /Installed|Setup stopped/.test(t))).toBe(true);
    expect(b.commands().filter((c) => c === 'install_brell')).toHaveLength(1);
  });

  it('keeps the where of the click when places answers later', async () => {
    const late = deferred<PlacesReply>();
    const b = bridge({ places: () => late.promise, install_brell: () => new Promise(() => undefined) });
    render(<SetupPage />);
    fireEvent.click(await installButton());
    await act(async () => late.resolve({ ...PLACES, root: 'D:\\Tovarine' }));
    await waitFor(() => expect(b.commands()).toContain('install_brell'));
    expect(b.calls.find((c) => c.cmd === 'install_brell')?.args).toEqual({ root: null });
  });
});
