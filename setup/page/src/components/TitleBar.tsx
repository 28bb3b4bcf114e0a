import { Minus, X } from 'lucide-preact';
import { windowAction } from '../commands';
import { BrandMark } from './marks';

export const CLOSE_BUSY_TOOLTIP = 'Setup is installing. It closes when it is done.';

/**
 * The window's own title bar (the window has no system frame). The bar is the shell's drag region;
 * a press on the bar itself also starts a drag, which covers shells that ignore the marker.
 */
export function TitleBar({ busy }: { busy: boolean }) {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button === 0 && e.target === e.currentTarget) windowAction('drag');
  };
  return (
    <header class="titlebar" data-webshell-drag-region="true" onMouseDown={onMouseDown}>
      <div class="titlebar-brand">
        <BrandMark size={15} />
        <span>
          Tovarine <span class="muted">Setup</span>
        </span>
      </div>
      <div class="titlebar-buttons">
        <button
          type="button"
          class="titlebar-button"
          aria-label="Minimize"
          title="Minimize"
          onClick={() => windowAction('minimize')}
        >
          <Minus size={16} strokeWidth={1.8} />
        </button>
        <button
          type="button"
          class="titlebar-button close"
          aria-label="Close"
          title={busy ? CLOSE_BUSY_TOOLTIP : 'Close'}
          disabled={busy}
          onClick={() => windowAction('close')}
        >
          <X size={16} strokeWidth={1.8} />
        </button>
      </div>
    </header>
  );
}
