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
}

/**
 * Holds one screen at a time. Content changes under the same id are drawn at once; a new id first
 * lets the old screen spring out, then springs the new one in from below.
 */
export function ScreenTransition({ id, children, class: className }: Props) {
  const [shownId, setShownId] = useState(id);
  const latestId = useRef(id);
  latestId.current = id;
  const ref = useRef<HTMLDivElement>(null);
  const run = useRef<SpringRun | null>(null);
  const values = useRef<MotionValues>({ ...ENTER_FROM });
  // The children of the screen on show: kept while it leaves, so it does not change under the user.
  const kept = useRef<ComponentChildren>(children);
  const leaving = id !== shownId;
  if (!leaving) kept.current = children;

  const animate = (to: MotionValues, done: () => void) => {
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
    );
  };

  useLayoutEffect(() => {
    if (leaving) {
      animate(LEAVE_TO, () => {
        values.current = { ...ENTER_FROM };
        setShownId(latestId.current);
      });
    } else {
      animate(SHOWN, () => undefined);
    }
  }, [leaving ? `leave:${shownId}` : `show:${shownId}`]);

  useLayoutEffect(() => () => run.current?.stop(), []);

  const v = values.current;
  return (
    <div
      ref={ref}
      key={shownId}
      class={className}
      data-screen={shownId}
      style={{ opacity: v.opacity, transform: `translateY(${v.y}px)` }}
    >
      {kept.current}
    </div>
  );
}
