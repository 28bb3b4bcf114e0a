import { describe, expect, it } from 'vitest';
import { chooserModel, whereForDrive, whereForPick } from '../../src/chooser';
import type { DriveInfo, PlacesReply } from '../../src/types';

const GIB = 1024 ** 3;

function drive(name: string, freeGib: number): DriveInfo {
  return { name, mount: `${name}\\`, total: 1000 * GIB, free: freeGib * GIB, removable: false };
}

function places(drives: DriveInfo[], defaultDir: string | null = 'C:\\Users\\you\\AppData\\Local'): PlacesReply {
  return { drives, defaultDir, root: null, brellDir: null };
}

describe('chooserModel', () => {
  it('derives default and target drives, letter drives and custom', () => {
    const reply = places([drive('C:', 21), drive('D:', 410), drive('\\\\?\\Volume{x}', 900), drive('E', 5)]);
    const m = chooserModel(reply, null);
    expect(m.defaultDrive).toBe('C:');
    expect(m.letterDrives.map((d) => d.name)).toEqual(['C:', 'D:']);
    expect(m.targetDrive).toBe('C:');
    expect(m.custom).toBe(false);
    expect(m.defaultFree).toBe(21 * GIB);
    expect(m.roomiest?.name).toBe('D:');
    expect(m.lowSpace).toBe(true);
  });

  it.each([
    ['d:\\tovarine', 'D:', false],
    ['D:\\Tovarine', 'D:', false],
    ['C:\\Tovarine', 'C:', false],
    ['E:\\Tovarine', 'E:', true],
    ['C:\\Games', 'C:', true],
    ['D:\\Tovarine\\', 'D:', true],
  ])('where %s: target %s, custom %s', (where, target, custom) => {
    const m = chooserModel(places([drive('C:', 21), drive('d:', 410)]), where);
    expect(m.targetDrive).toBe(target);
    expect(m.custom).toBe(custom);
  });

  it('falls back to C: without a defaultDir and matches drive names in any case', () => {
    const m = chooserModel(places([drive('c:', 10), drive('D:', 100)], null), null);
    expect(m.defaultDrive).toBe('C:');
    expect(m.defaultFree).toBe(10 * GIB);
    expect(m.lowSpace).toBe(true);
  });

  it.each([
    ['default free exactly 40 GiB', [drive('C:', 40), drive('D:', 400)], false],
    ['default free just under 40 GiB', [drive('C:', 40 - 1 / GIB), drive('D:', 400)], true],
    ['roomiest exactly twice the default', [drive('C:', 20), drive('D:', 40)], false],
    ['roomiest just over twice the default', [drive('C:', 20), drive('D:', 40 + 1 / GIB)], true],
    ['a tie for roomiest goes to the earlier, the default', [drive('C:', 30), drive('D:', 30)], false],
    ['a tie for roomiest between two other drives', [drive('C:', 1), drive('D:', 90), drive('E:', 90)], true],
    ['no letter drives', [drive('\\\\?\\Volume{x}', 500)], false],
    ['the default drive is not listed', [drive('D:', 5), drive('E:', 500)], false],
  ])('low space: %s', (_, drives, low) => {
    expect(chooserModel(places(drives), null).lowSpace).toBe(low);
  });

  it('names the earlier drive as roomiest on a tie', () => {
    const m = chooserModel(places([drive('C:', 1), drive('D:', 90), drive('E:', 90)]), null);
    expect(m.roomiest?.name).toBe('D:');
  });

  it('offers a custom choice when no letter drive is listed', () => {
    const m = chooserModel(places([]), 'C:\\Tovarine');
    expect(m.custom).toBe(true);
    expect(m.roomiest).toBeNull();
  });
});

describe('whereForDrive', () => {
  it('is null for the default drive and <drive>\\Tovarine for any other', () => {
    expect(whereForDrive(drive('c:', 1), 'C:')).toBeNull();
    expect(whereForDrive(drive('d:', 1), 'C:')).toBe('D:\\Tovarine');
  });
});

describe('whereForPick', () => {
  it.each([
    [null, undefined],
    ['', undefined],
    ['E:', 'E:\\Tovarine'],
    ['E:\\', 'E:\\Tovarine'],
    ['e:\\', 'e:\\Tovarine'],
    ['E:\\\\', 'E:'],
    ['D:\\Games\\', 'D:\\Games'],
    ['D:\\Games\\/\\', 'D:\\Games'],
    ['D:\\Games', 'D:\\Games'],
    ['\\\\server\\share\\apps', '\\\\server\\share\\apps'],
  ])('%s → %s', (picked, where) => {
    expect(whereForPick(picked)).toBe(where);
  });
});
