import { INSTALL_STEPS, type Phase, type StageEvent } from './types';

/**
 * The progress figure as a fraction, from the latest stage event: the download fills 0..0.8, the
 * check stands at 0.86 and the install at 0.94. It never goes down within one install, so a late
 * or repeated event cannot make the figure jump back; outside an install it is reset.
 */
export function nextFraction(phase: Phase, current: number | null): number | null {
  if (phase.kind !== 'installing') return null;
  const candidate = fractionOf(phase.stage);
  if (candidate === null) return current;
  return Math.max(candidate, current ?? 0);
}

function fractionOf(stage: StageEvent | null): number | null {
  if (!stage) return null;
  switch (stage.stage) {
    case 'downloading': {
      const total = stage.total;
      if (!total) return null;
      return Math.min(0.8, ((stage.received ?? 0) / total) * 0.8);
    }
    case 'verifying':
      return 0.86;
    default:
      return 0.94;
  }
}

/** Percent as shown: rounded, halves up. */
export function percentOf(fraction: number): number {
  return Math.floor(fraction * 100 + 0.5);
}

export type StepState = 'done' | 'now' | 'next';

/** The state of each install step for the latest event (before the first: downloading). */
export function stepStates(stage: StageEvent | null): StepState[] {
  const current = stage?.stage ?? 'downloading';
  const i = INSTALL_STEPS.findIndex((s) => s.key === current);
  return INSTALL_STEPS.map((_, j) => (i < 0 || j > i ? 'next' : j < i ? 'done' : 'now'));
}
