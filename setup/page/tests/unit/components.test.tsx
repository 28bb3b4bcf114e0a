import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { DriveChooser } from '../../src/components/DriveChooser';
import { ProgressBar } from '../../src/components/ProgressBar';
import { TitleBar } from '../../src/components/TitleBar';
import type { PlacesReply } from '../../src/types';
import { previewPlaces } from '../../src/previewPlaces.mjs';
import { FakeBridge, install } from './fakeBridge';

const WARNING = 'C: has 21.0 GB free. Models take 5 to 20 GB each; D: has 410 GB.';
// The preview's drives: a nearly full C: and a roomy D:.
const PLACES = previewPlaces();

/** The chooser with its `where` kept the way SetupPage keeps it. */
function Chooser({ places = PLACES, start = null }: { places?: PlacesReply; start?: string | null }) {
  const [where, setWhere] = useState<string | null>(start);
  return (
    <>
      <DriveChooser places={places} where={where} onWhere={setWhere} />
      <output data-testid="where">{where === null ? 'null' : where}</output>
    </>
  );
}

const where = () => screen.getByTestId('where').textContent;
const button = (name: RegExp | string) => screen.getByRole('button', { name });
const pressed = (name: RegExp | string) => button(name).getAttribute('aria-pressed');
const hint = () => document.querySelector('.chooser-hint');
const warning = () => document.querySelector('.chooser-warning')?.textContent ?? null;

afterEach(() => {
  cleanup();
  install(undefined);
});

describe('DriveChooser', () => {
  it('renders nothing without places', () => {
    const { container } = render(<DriveChooser places={null} where={null} onWhere={() => undefined} />);
    expect(container.innerHTML).toBe('');
  });

  it('selects the default drive, warns about space and moves with the choice', () => {
    render(<Chooser />);
    expect(button(/^C:/).textContent).toBe('C: 21.0 GB free');
    expect(button(/^D:/).textContent).toBe('D: 410 GB free');
    expect(pressed(/^C:/)).toBe('true');
    expect(hint()?.textContent).toBe('Apps go to your user folder on C:, models next to them');
    expect(hint()?.hasAttribute('title')).toBe(false);
    expect(warning()).toBe(WARNING);

    fireEvent.click(button(/^D:/));
    expect(where()).toBe('D:\\Tovarine');
    expect(pressed(/^D:/)).toBe('true');
    expect(pressed(/^C:/)).toBe('false');
    expect(hint()?.textContent).toBe('Apps and models go to D:\\Tovarine');
    expect(hint()?.getAttribute('title')).toBe('D:\\Tovarine');
    expect(warning()).toBeNull();

    fireEvent.click(button(/^C:/));
    expect(where()).toBe('null');
    expect(warning()).toBe(WARNING);
  });

  it.each([
    ['d:\\tovarine', /^D:/, 'Choose a folder'],
    ['C:\\Tovarine', /^C:/, 'Choose a folder'],
  ])('starts on a saved root %s', (start, selected, folderLabel) => {
    render(<Chooser start={start} />);
    expect(pressed(selected)).toBe('true');
    expect(button(folderLabel).getAttribute('aria-pressed')).toBe('false');
  });

  it('pressing the default drive forgets C:\\Tovarine but keeps C: selected', () => {
    render(<Chooser start={'C:\\Tovarine'} />);
    expect(hint()?.textContent).toBe('Apps and models go to C:\\Tovarine');
    fireEvent.click(button(/^C:/));
    expect(where()).toBe('null');
    expect(pressed(/^C:/)).toBe('true');
    expect(hint()?.textContent).toBe('Apps go to your user folder on C:, models next to them');
  });

  it('shows a folder off the list as another folder, with the warning on the default drive', () => {
    const { unmount } = render(<Chooser start={'E:\\Tovarine'} />);
    expect(pressed(/^C:/)).toBe('false');
    expect(pressed(/^D:/)).toBe('false');
    expect(pressed('Another folder')).toBe('true');
    expect(warning()).toBeNull();
    unmount();
    render(<Chooser start={'C:\\Games'} />);
    expect(pressed('Another folder')).toBe('true');
    expect(warning()).toBe(WARNING);
  });

  it('falls back to C: without defaultDir and offers only the folder without letter drives', () => {
    render(<Chooser places={{ ...PLACES, drives: [], defaultDir: null }} />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Choose a folder']);
    expect(hint()?.textContent).toBe('Apps go to your user folder on C:, models next to them');
    expect(warning()).toBeNull();
  });

  it.each([
    ['E:', 'E:\\Tovarine'],
    ['E:\\', 'E:\\Tovarine'],
    ['D:\\Games\\\\/', 'D:\\Games'],
    [null, 'D:\\Tovarine'],
    ['', 'D:\\Tovarine'],
  ])('takes the folder dialog answer %j', async (answer, expected) => {
    const b = new FakeBridge({ pick_folder: async () => answer });
    install(b);
    render(<Chooser start={'D:\\Tovarine'} />);
    fireEvent.click(button('Choose a folder'));
    await waitFor(() => expect(b.commands()).toContain('pick_folder'));
    await new Promise((r) => setTimeout(r, 0));
    await waitFor(() => expect(where()).toBe(expected));
  });

  it('answers the preview folder without the bridge', async () => {
    render(<Chooser />);
    fireEvent.click(button('Choose a folder'));
    await waitFor(() => expect(where()).toBe('E:\\Tools\\Tovarine'));
    expect(pressed('Another folder')).toBe('true');
  });
});

describe('TitleBar', () => {
  it('drags on a primary press of the bar itself, and minimizes and closes the window', async () => {
    const b = new FakeBridge();
    install(b);
    const { container } = render(<TitleBar busy={false} />);
    const bar = container.querySelector('header') as HTMLElement;
    expect(bar.getAttribute('data-webshell-drag-region')).toBe('true');
    fireEvent.mouseDown(bar.querySelector('.titlebar-buttons') as HTMLElement, { button: 0 });
    fireEvent.mouseDown(bar, { button: 2 });
    fireEvent.mouseDown(bar, { button: 0 });
    fireEvent.click(button('Minimize'));
    fireEvent.click(button('Close'));
    await waitFor(() => expect(b.calls).toHaveLength(3));
    expect(b.calls).toEqual([
      { cmd: 'plugin:window|start_dragging', args: { label: 'main' } },
      { cmd: 'plugin:window|minimize', args: { label: 'main' } },
      { cmd: 'plugin:window|close', args: { label: 'main' } },
    ]);
  });

  it('disables Close while busy and explains why', () => {
    render(<TitleBar busy />);
    expect(button('Close').hasAttribute('disabled')).toBe(true);
    expect(button('Close').getAttribute('title')).toBe('Setup is installing. It closes when it is done.');
    expect(button('Minimize').hasAttribute('disabled')).toBe(false);
  });
});

describe('ProgressBar', () => {
  it.each([
    [0.5, '50', '50%'],
    [1.7, '100', '100%'],
    [-1, '0', '0%'],
    [0.005, '1', '0.5%'],
  ])('determinate at %d', (value, now, width) => {
    render(<ProgressBar value={value} />);
    const bar = screen.getByRole('progressbar');
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax')]).toEqual(['0', '100']);
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
  });

  it.each([[null], [Number.NaN], [undefined]])('indeterminate for %s', (value) => {
    render(<ProgressBar value={value} />);
    const bar = screen.getByRole('progressbar');
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(bar.querySelector('.progress-block')).not.toBeNull();
  });

  it('keeps a visible sliver above zero but none at zero', () => {
    const { container, rerender } = render(<ProgressBar value={0.001} size="md" />);
    expect((container.querySelector('.progress-fill') as HTMLElement).style.minWidth).toBe('0.625rem');
    rerender(<ProgressBar value={0} size="md" />);
    expect((container.querySelector('.progress-fill') as HTMLElement).style.minWidth).toBe('');
  });

  it('starts a new, empty fill when the first value arrives, instead of shrinking the moving block', () => {
    const { container, rerender } = render(<ProgressBar value={null} size="md" />);
    const block = container.querySelector('.progress-block');
    rerender(<ProgressBar value={0} size="md" />);
    const fill = container.querySelector('.progress-fill') as HTMLElement;
    expect(fill).not.toBe(block);
    expect(block?.isConnected).toBe(false);
    expect(fill.style.width).toBe('0%');
  });
});
