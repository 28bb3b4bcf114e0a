import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { type MotionValues, runSpring, type SpringRun } from '../spring';

const ENTER_FROM: MotionValues = { opacity: 0, y: 12 };
const SHOWN: MotionValues = { opacity: 1, y: 0 };
const LEAVE_TO: MotionValues = { opacity: 0, y: -8 };

interface Props {
  /** Identifies the screen; a new id makes the old screen leave before the new one enters. */
  id: string;
  children: ComponentChildren;
  class?: string;
  /**
   * What stands under the screen for a given screen id, drawn after the screen's container. It
   * follows the screen on show, not the latest id, so it stays (inert) while its screen leaves.
   */
  footer?: (id: string, leaving: boolean) => ComponentChildren;
}

/** One screen waiting for its turn, or on show (the first of the queue). */
interface Screen {
  serial: number;
  id: string;
  /** Its latest content; frozen once a later screen is queued behind it. */
  children: ComponentChildren;
}

/**
 * Holds one screen at a time. Content changes under the same id are drawn at once; a new id first
 * lets the old screen spring out, then springs the new one in from below.
 *
 * Every id the caller passes through gets its turn, in order: a screen that was overtaken while
 * another one was still leaving (an install that failed at once) still enters until it is fully
 * shown, then leaves for the next. A leaving screen takes no input and cannot hold the focus, and
 * its footer stays in place under it, so nothing on it moves but the leave itself. A leave ends as
 * soon as the screen can no longer be seen, so the next one starts at once.
 */
export function ScreenTransition({ id, children, class: className, footer }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const run = useRef<SpringRun | null>(null);
  const values = useRef<MotionValues>({ ...ENTER_FROM });
  const serials = useRef(0);
  const queue = useRef<Screen[]>([]);
  const [, redraw] = useState(0);
  const effectFor = useRef(-1);

  const screens = queue.current;
  const last = screens.at(-1);
  if (last && last.id === id) {
    last.children = children;
  } else {
    screens.push({ serial: serials.current++, id, children });
  }
  const current = screens[0];
  const leaving = screens.length > 1;

  const animate = (to: MotionValues, done: () => void, until?: (v: MotionValues) => boolean) => {
    run.current?.stop();
    run.current = runSpring(
      values.current,
      to,
      (v) => {
        values.current = v;
        const el = ref.current;
        if (el) {
          el.style.opacity = String(v.opacity);
          el.style.transform = `translateY(${v.y}px)`;
        }
      },
      done,
      undefined,
      until,
    );
  };

  useLayoutEffect(() => {
    const first = effectFor.current !== current.serial;
    effectFor.current = current.serial;
    const empty = !ref.current?.firstChild;

    const next = () => {
      run.current?.stop();
      values.current = { ...ENTER_FROM };
      queue.current.shift();
      redraw((n) => n + 1);
    };
    const leave = () => {
      if (empty || values.current.opacity <= LEAVE_TO.opacity) next();
      else animate(LEAVE_TO, next, (v) => v.opacity <= LEAVE_TO.opacity);
    };

    if (!leaving) animate(SHOWN, () => undefined);
    else if (first && !empty) animate(SHOWN, leave, (v) => v.opacity >= SHOWN.opacity);
    else leave();
  }, [current.serial, leaving]);

  useLayoutEffect(() => () => run.current?.stop(), []);

  const v = values.current;
  return (
    <>
      <div
        ref={ref}
        key={current.serial}
        class={className}
        data-screen={current.id}
        inert={leaving}
        style={{ opacity: v.opacity, transform: `translateY(${v.y}px)` }}
      >
        {current.children}
      </div>
      {footer?.(current.id, leaving)}
    </>
  );
}
