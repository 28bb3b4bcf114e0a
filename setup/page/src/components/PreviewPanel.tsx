import type { PhaseKind } from '../types';

/** How clear the product picture is: faint while nothing is installed, sharp once it is. */
export function pictureLook(kind: PhaseKind, shown: number | null): { opacity: number; blur: number } {
  const p = shown ?? 0;
  switch (kind) {
    case 'installing':
      return { opacity: 0.35 + 0.5 * p, blur: 3 - 3 * p };
    case 'error':
      return { opacity: 0.25, blur: 3 };
    case 'present':
    case 'done':
      return { opacity: 1, blur: 0 };
    default:
      return { opacity: 0.45, blur: 3 };
  }
}

export function PreviewPanel({ kind, shown }: { kind: PhaseKind; shown: number | null }) {
  const look = pictureLook(kind, shown);
  return (
    <aside class="preview">
      <div class="frame">
        <div class="frame-bar" aria-hidden="true">
          <span class="frame-dots">
            <span />
            <span />
            <span />
          </span>
          <span class="frame-title">Tovarine Brell</span>
        </div>
        <img
          class="picture"
          src="/brell.webp"
          width={2400}
          height={1500}
          draggable={false}
          alt="Tovarine Brell opens to a chat with a model on your computer."
          style={{ opacity: look.opacity, filter: `blur(${look.blur}px)` }}
        />
      </div>
      <p class="caption">
        <strong>The Brell opens to a chat.</strong> Ask about a folder on this computer, and open
        every Tovarine app from its sidebar.
      </p>
    </aside>
  );
}
