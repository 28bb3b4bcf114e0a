import { describe, expect, it } from 'vitest';
import { driveOf, formatSize } from '../../src/format';

const GIB = 1024 ** 3;

describe('formatSize', () => {
  it.each([
    [GIB, '1.0 GB'],
    [22_548_578_304, '21.0 GB'],
    [440_234_147_840, '410 GB'],
    [1.25 * GIB, '1.3 GB'],
    [0.25 * GIB, '0.3 GB'],
    [0, '0.0 GB'],
    [1.24 * GIB, '1.2 GB'],
    [100 * GIB - 1, '100.0 GB'],
    [100 * GIB, '100 GB'],
    [100.5 * GIB, '101 GB'],
    [100.5 * GIB - 1, '100 GB'],
    [931 * GIB, '931 GB'],
    [5 * 1024 * GIB, '5120 GB'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('driveOf', () => {
  it.each([
    [null, null],
    [undefined, null],
    ['', null],
    ['c:\\Users\\you', 'C:'],
    ['D:\\Tovarine', 'D:'],
    ['\\\\server\\share', '\\\\'],
    ['e', 'E'],
  ])('%s → %s', (path, drive) => {
    expect(driveOf(path)).toBe(drive);
  });
});
