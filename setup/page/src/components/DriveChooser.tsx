import { FolderOpen, HardDrive } from 'lucide-preact';
import { chooserModel, whereForDrive, whereForPick } from '../chooser';
import { pickFolder } from '../commands';
import { formatSize } from '../format';
import type { PlacesReply } from '../types';
import { StatusDot } from './marks';

interface Props {
  places: PlacesReply | null;
  where: string | null;
  onWhere: (where: string | null) => void;
}

const AMBER = '#ffb547';

/** "Install to": a button per letter drive, a folder button, where things go, and a space warning. */
export function DriveChooser({ places, where, onWhere }: Props) {
  if (!places) return null;
  const m = chooserModel(places, where);

  const choose = async () => {
    const next = whereForPick(await pickFolder());
    if (next !== undefined) onWhere(next);
  };

  return (
    <section class="chooser">
      <h2 class="chooser-heading">Install to</h2>
      <div class="chooser-buttons">
        {m.letterDrives.map((d) => {
          const selected = !m.custom && m.targetDrive === d.name.toUpperCase();
          return (
            <button
              type="button"
              key={d.name}
              class={selected ? 'choice selected' : 'choice'}
              aria-pressed={selected}
              onClick={() => onWhere(whereForDrive(d, m.defaultDrive))}
            >
              <HardDrive size={14} strokeWidth={2} />
              <span>
                {d.name} <span class="choice-free">{formatSize(d.free)} free</span>
              </span>
            </button>
          );
        })}
        <button
          type="button"
          class={m.custom ? 'choice selected' : 'choice'}
          aria-pressed={m.custom}
          onClick={() => void choose()}
        >
          <FolderOpen size={14} strokeWidth={2} />
          <span>{m.custom ? 'Another folder' : 'Choose a folder'}</span>
        </button>
      </div>
      {where ? (
        <p class="chooser-hint" title={where}>
          Apps and models go to {where}
        </p>
      ) : (
        <p class="chooser-hint">
          Apps go to your user folder on {m.defaultDrive}, models next to them
        </p>
      )}
      {m.lowSpace && m.targetDrive === m.defaultDrive && m.roomiest && m.defaultFree !== null && (
        <p class="chooser-warning">
          <StatusDot color={AMBER} />
          <span>
            {m.defaultDrive} has {formatSize(m.defaultFree)} free. Models take 5 to 20 GB each;{' '}
            {m.roomiest.name} has {formatSize(m.roomiest.free)}.
          </span>
        </p>
      )}
    </section>
  );
}
