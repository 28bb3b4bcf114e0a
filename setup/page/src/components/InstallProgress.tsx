import { Check } from 'lucide-preact';
import { percentOf, stepStates } from '../progress';
import { INSTALL_STEPS, type StageEvent } from '../types';
import { ProgressBar } from './ProgressBar';

/** The big figure (or "Starting…"/"Downloading…" while there is none yet). */
export function ProgressHeading({ stage, shown }: { stage: StageEvent | null; shown: number | null }) {
  if (shown === null) {
    const downloading = stage?.stage === 'downloading' && (stage.received ?? 0) > 0;
    return <h1 class="progress-heading">{downloading ? 'Downloading…' : 'Starting…'}</h1>;
  }
  return (
    <div class="progress-figure">
      <span class="progress-number">{percentOf(shown)}</span>
      <span class="progress-percent">%</span>
    </div>
  );
}

export function StepList({ stage }: { stage: StageEvent | null }) {
  const states = stepStates(stage);
  return (
    <ol class="steps">
      {INSTALL_STEPS.map((step, i) => {
        const state = states[i];
        return (
          <li key={step.key} class={`step ${state}`} data-state={state}>
            <span class="step-mark">
              {state === 'done' && <Check size={12} strokeWidth={3} />}
              {state === 'now' && <span class="step-dot pulse" />}
            </span>
            <span class="step-text">
              <span class="step-label">{step.label}</span>
              {state === 'now' && <span class="step-detail">{step.detail}</span>}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

export function InstallProgress({ stage, shown }: { stage: StageEvent | null; shown: number | null }) {
  return (
    <>
      <ProgressHeading stage={stage} shown={shown} />
      <ProgressBar value={shown} size="md" class="install-bar" />
      <StepList stage={stage} />
    </>
  );
}
