// The browser preview mode: fixed answers in place of the native commands, so the page can be
// looked at and tested in an ordinary browser. Flags come from the address's query:
// ?installed, ?unknown (download size not announced) and ?fail.
import type { ProductState, StageEvent } from './types';

export { previewPlaces } from './previewPlaces.mjs';

const PREVIEW_TOTAL = 14_800_000;
const PREVIEW_STEP = 700_000;

export const PREVIEW_FOLDER = 'E:\\Tools\\Tovarine';
export const PREVIEW_VERSION = '0.1.0';
export const PREVIEW_FAILURE = 'The download does not match its signature. It was not installed.';

function flag(name: string): boolean {
  return new URLSearchParams(window.location.search).has(name);
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function previewBrellState(): ProductState {
  return { installed: flag('installed'), version: PREVIEW_VERSION };
}

/** A staged install with the timings of a small real one (about six seconds in all). */
export async function previewInstall(onStage: (stage: StageEvent) => void): Promise<string> {
  const total = flag('unknown') ? null : PREVIEW_TOTAL;
  await wait(700);
  for (let received = 0; received <= PREVIEW_TOTAL; received += PREVIEW_STEP) {
    onStage({ received, stage: 'downloading', total });
    await wait(120);
  }
  onStage({ stage: 'verifying' });
  await wait(900);
  onStage({ stage: 'installing' });
  await wait(1800);
  if (flag('fail')) throw new Error(PREVIEW_FAILURE);
  return PREVIEW_VERSION;
}

export function previewOpenLink(url: string): void {
  window.open(url, '_blank', 'noopener');
}
