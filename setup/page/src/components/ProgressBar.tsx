interface Props {
  value?: number | null;
  color?: string;
  track?: string;
  size?: 'sm' | 'md';
  class?: string;
}

/** A progress bar: determinate for a finite value, else a block that moves to and fro. */
export function ProgressBar({
  value,
  color = '#f6f1e8',
  track = 'rgba(255, 255, 255, 0.08)',
  size = 'sm',
  class: extra,
}: Props) {
  const determinate = typeof value === 'number' && Number.isFinite(value);
  const drawn = determinate ? Math.min(1, Math.max(0, value)) : 0;
  const height = size === 'md' ? '0.625rem' : '0.375rem';
  return (
    <div
      class={extra ? `progress ${extra}` : 'progress'}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={determinate ? Math.floor(drawn * 100 + 0.5) : undefined}
      style={{ height, background: track }}
    >
      {/* Separate keys: the moving block is never reused as the fill, which would shrink from a
          third of the track to the first value instead of starting empty. */}
      {determinate ? (
        <div
          key="fill"
          class="progress-fill"
          style={{
            width: `${drawn * 100}%`,
            minWidth: drawn > 0 ? height : undefined,
            background: color,
          }}
        />
      ) : (
        <div key="block" class="progress-block" style={{ background: color }} />
      )}
    </div>
  );
}
