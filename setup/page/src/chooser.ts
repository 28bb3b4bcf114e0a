import { driveOf } from './format';
import type { DriveInfo, PlacesReply } from './types';

/** Below this much free space on the default drive the chooser suggests a roomier one. */
export const LOW_SPACE_BYTES = 40 * 1024 ** 3;

export interface ChooserModel {
  defaultDrive: string;
  letterDrives: DriveInfo[];
  targetDrive: string;
  custom: boolean;
  defaultFree: number | null;
  roomiest: DriveInfo | null;
  lowSpace: boolean;
}

const LETTER_DRIVE = /^[A-Za-z]:$/;

/** Everything the folder chooser shows, derived afresh from the places answer and the choice. */
export function chooserModel(places: PlacesReply, where: string | null): ChooserModel {
  const defaultDrive = driveOf(places.defaultDir) ?? 'C:';
  const letterDrives = places.drives.filter((d) => LETTER_DRIVE.test(d.name));
  const targetDrive = where ? (driveOf(where) as string) : defaultDrive;
  const lowerWhere = where?.toLowerCase();
  const custom =
    !!where && letterDrives.every((d) => `${d.name}\\tovarine`.toLowerCase() !== lowerWhere);
  const defaultEntry = letterDrives.find((d) => d.name.toUpperCase() === defaultDrive);
  const defaultFree = defaultEntry ? defaultEntry.free : null;
  let roomiest: DriveInfo | null = null;
  for (const d of letterDrives) if (!roomiest || d.free > roomiest.free) roomiest = d;
  const lowSpace =
    defaultFree !== null &&
    defaultFree < LOW_SPACE_BYTES &&
    roomiest !== null &&
    roomiest.name.toUpperCase() !== defaultDrive &&
    roomiest.free > 2 * defaultFree;
  return { defaultDrive, letterDrives, targetDrive, custom, defaultFree, roomiest, lowSpace };
}

/** `where` after pressing a drive's button: null for the default drive, else <drive>\Tovarine. */
export function whereForDrive(drive: DriveInfo, defaultDrive: string): string | null {
  const upper = drive.name.toUpperCase();
  return upper === defaultDrive ? null : `${upper}\\Tovarine`;
}

const DRIVE_ROOT = /^[A-Za-z]:\\?$/;

/**
 * `where` after the folder dialog answered `picked`; undefined means "leave the choice alone".
 * A drive root gets a Tovarine folder of its own so apps never land loose in the root.
 */
export function whereForPick(picked: string | null): string | undefined {
  if (!picked) return undefined;
  if (DRIVE_ROOT.test(picked)) return `${picked.slice(0, 2)}\\Tovarine`;
  return picked.replace(/[\\/]+$/, '');
}
