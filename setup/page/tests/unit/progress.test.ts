import { describe, expect, it } from 'vitest';
import { nextFraction, percentOf, stepStates } from '../../src/progress';
import type { Phase, StageEvent } from '../../src/types';

const installing = (stage: StageEvent | null): Phase => ({ kind: 'installing', stage });
const dl = (received: number, total: number | null): StageEvent => ({ received, stage: 'downloading', total });

function run(stages: (StageEvent | null)[]): (number | null)[] {
  let shown: number | null = null;
  return stages.map((s) => (shown = nextFraction(installing(s), shown)));
}

describe('the shown fraction', () => {
  it('fills the download to 80 %, then stands at 86 and 94', () => {
    const shown = run([null, dl(0, 100), dl(50, 100), dl(150, 100), { stage: 'verifying' }, { stage: 'installing' }]);
    expect(shown).toEqual([null, 0, 0.4, 0.8, 0.86, 0.94]);
    expect(shown.map((f) => (f === null ? null : percentOf(f)))).toEqual([null, 0, 40, 80, 86, 94]);
  });

  it('has no figure while the size is unknown', () => {
    expect(run([dl(0, null), dl(700, null), dl(700, 0), { stage: 'verifying' }])).toEqual([null, null, null, 0.86]);
  });

  it('never goes down within an install', () => {
    const shown = run([dl(50, 100), { stage: 'verifying' }, dl(10, 100), { stage: 'verifying' }, dl(0, null)]);
    expect(shown).toEqual([0.4, 0.86, 0.86, 0.86, 0.86]);
  });

  it('treats any other stage as installing', () => {
    expect(run([{ stage: 'unpacking' }])).toEqual([0.94]);
  });

  it('is reset outside an install', () => {
    for (const phase of [
      { kind: 'done', version: '1' },
      { kind: 'error', message: 'x' },
      { kind: 'welcome' },
    ] as Phase[]) {
      expect(nextFraction(phase, 0.94)).toBeNull();
    }
    expect(nextFraction(installing(null), null)).toBeNull();
  });

  it('rounds the percentage half up', () => {
    expect(percentOf(0.125)).toBe(13);
    expect(percentOf(0.7948)).toBe(79);
  });
});

describe('step states', () => {
  it.each([
    [null, ['now', 'next', 'next']],
    ['downloading', ['now', 'next', 'next']],
    ['verifying', ['done', 'now', 'next']],
    ['installing', ['done', 'done', 'now']],
    ['something else', ['next', 'next', 'next']],
  ])('%s', (stage, states) => {
    expect(stepStates(stage === null ? null : { stage })).toEqual(states);
  });
});
