const BRAND_COLOURS = ['#ff6b81', '#ffb547', '#4d7cff', '#3ee6a8'];

/** The four-dot brand mark. */
export function BrandMark({ size = 14 }: { size?: number }) {
  return (
    <span class="brand-mark" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      {BRAND_COLOURS.map((c) => (
        <span key={c} style={{ background: c }} />
      ))}
    </span>
  );
}

/** A small round dot; `live` makes it pulse. */
export function StatusDot({ color, live = false }: { color: string; live?: boolean }) {
  return (
    <span
      class={live ? 'status-dot pulse' : 'status-dot'}
      style={{ background: color }}
      aria-hidden="true"
    />
  );
}
