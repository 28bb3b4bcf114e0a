#!/usr/bin/env node
// Renders icon.svg into the packaging icons beside it: 32x32.png, 128x128.png, 128x128@2x.png and
// icon.ico, the Windows icon group with seven PNG images (16, 24, 32, 48, 64, 128 and 256 px).
// Every PNG is 8-bit RGBA, not interlaced, and keeps only its header, data and end chunks.
// Needs rsvg-convert (librsvg2-bin). Run it after changing icon.svg and commit the results.

import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const svg = join(here, "icon.svg");

const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function render(size) {
  const png = execFileSync("rsvg-convert", ["--width", String(size), "--height", String(size), "--format", "png", svg], {
    maxBuffer: 64 << 20,
  });
  return stripChunks(png, size);
}

// Keeps IHDR, IDAT and IEND and checks the image is what the icon resource promises.
function stripChunks(png, size) {
  if (!png.subarray(0, 8).equals(signature)) throw new Error("rsvg-convert did not write a PNG");
  const kept = [signature];
  let at = 8;
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const chunk = png.subarray(at, at + 12 + length);
    if (type === "IHDR") {
      const width = png.readUInt32BE(at + 8);
      const height = png.readUInt32BE(at + 12);
      const [depth, colour, , , interlace] = png.subarray(at + 16, at + 21);
      if (width !== size || height !== size) throw new Error(`expected ${size}px, got ${width}x${height}`);
      if (depth !== 8 || colour !== 6 || interlace !== 0) throw new Error("expected 8-bit RGBA without interlacing");
    }
    if (type === "IHDR" || type === "IDAT" || type === "IEND") kept.push(chunk);
    at += 12 + length;
  }
  return Buffer.concat(kept);
}

// An .ico file whose images are PNGs, in ascending size; 256 is written as 0 in the directory.
function ico(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  for (const { size, png } of images) {
    const entry = Buffer.alloc(16);
    entry.writeUInt8(size >= 256 ? 0 : size, 0);
    entry.writeUInt8(size >= 256 ? 0 : size, 1);
    entry.writeUInt8(0, 2); // no palette
    entry.writeUInt8(0, 3);
    entry.writeUInt16LE(1, 4); // planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(png.length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(entry);
  }
  return Buffer.concat([header, ...entries, ...images.map((i) => i.png)]);
}

const sizes = [16, 24, 32, 48, 64, 128, 256];
const images = sizes.map((size) => ({ size, png: render(size) }));
const bySize = new Map(images.map((i) => [i.size, i.png]));

writeFileSync(join(here, "32x32.png"), bySize.get(32));
writeFileSync(join(here, "128x128.png"), bySize.get(128));
writeFileSync(join(here, "128x128@2x.png"), bySize.get(256));
writeFileSync(join(here, "icon.ico"), ico(images));
console.log(`make-icons: wrote 32x32.png, 128x128.png, 128x128@2x.png and icon.ico (${sizes.join(", ")} px)`);
