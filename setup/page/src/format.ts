const GIB = 1024 ** 3;

/**
 * Bytes as gigabytes (2^30): one decimal below 100 GB, whole numbers from there on, halves rounded
 * up. Both roundings work on integers scaled by a power of two, which doubles hold exactly, so a
 * half is judged on the true quotient (toFixed() would round its binary approximation instead).
 */
export function formatSize(bytes: number): string {
  if (bytes >= 100 * GIB) return `${Math.floor((bytes + GIB / 2) / GIB)} GB`;
  const tenths = Math.floor((bytes * 10 + GIB / 2) / GIB);
  return `${Math.floor(tenths / 10)}.${tenths % 10} GB`;
}

/** The drive part of a path: its first two characters upper-cased, or null for nothing. */
export function driveOf(path: string | null | undefined): string | null {
  if (!path) return null;
  return path.slice(0, 2).toUpperCase();
}
