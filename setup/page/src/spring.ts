// A damped spring (mass, stiffness, damping) that drives a few numbers towards targets, one
// animation frame at a time. Used for the change of screen.

export interface SpringOptions {
  stiffness: number;
  damping: number;
  mass: number;
}

export const SCREEN_SPRING: SpringOptions = { stiffness: 170, damping: 20, mass: 1 };

/** Close enough to the target, and slow enough, to snap: per value, in its own unit. */
const REST = { opacity: { delta: 0.005, speed: 0.01 }, y: { delta: 0.5, speed: 2 } };

export interface MotionValues {
  opacity: number;
  y: number;
}

export interface SpringRun {
  stop(): void;
}

/**
 * Animates `from` to `to`, calling `apply` every frame and `done` once both values are at rest, or
 * earlier, on the first frame whose values satisfy `until` (those values are applied as they are).
 * Integration uses fixed 1 ms steps so that a slow frame cannot make the spring unstable.
 */
export function runSpring(
  from: MotionValues,
  to: MotionValues,
  apply: (v: MotionValues) => void,
  done: () => void,
  options: SpringOptions = SCREEN_SPRING,
  until?: (v: MotionValues) => boolean,
): SpringRun {
  const pos = { ...from };
  const vel = { opacity: 0, y: 0 };
  let last: number | null = null;
  let handle = 0;
  let stopped = false;
  const keys: (keyof MotionValues)[] = ['opacity', 'y'];

  const atRest = () =>
    keys.every(
      (k) => Math.abs(to[k] - pos[k]) < REST[k].delta && Math.abs(vel[k]) < REST[k].speed,
    );

  const frame = (now: number) => {
    if (stopped) return;
    const elapsed = last === null ? 1000 / 60 : Math.min(now - last, 64);
    last = now;
    const steps = Math.max(1, Math.round(elapsed));
    const dt = elapsed / steps / 1000;
    for (let i = 0; i < steps; i++) {
      for (const k of keys) {
        const force = -options.stiffness * (pos[k] - to[k]) - options.damping * vel[k];
        vel[k] += (force / options.mass) * dt;
        pos[k] += vel[k] * dt;
      }
    }
    if (atRest()) {
      apply({ ...to });
      done();
      return;
    }
    if (until?.(pos)) {
      apply({ ...pos });
      done();
      return;
    }
    apply({ ...pos });
    handle = requestAnimationFrame(frame);
  };
  handle = requestAnimationFrame(frame);
  return {
    stop() {
      stopped = true;
      cancelAnimationFrame(handle);
    },
  };
}

export function motionStyle(v: MotionValues): string {
  return `opacity:${v.opacity};transform:translateY(${v.y}px)`;
}
