#!/usr/bin/env node
// Lists every exported file of the page with its size and its Brotli size (quality 11, 22-bit
// window, as the program stores them), and checks the budgets: all files together at most
// 400 KB, the scripts at most 40 KB, both Brotli-compressed. Exits non-zero over budget.
//
//   node scripts/sizes.mjs [<dist folder>]      (default: dist)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const BUDGET_ALL = 400 * 1024;
const BUDGET_SCRIPTS = 40 * 1024;

const dist = path.resolve(process.argv[2] ?? 'dist');

function files(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? files(p) : [p];
  });
}

const rows = files(dist)
  .map((file) => {
    const bytes = fs.readFileSync(file);
    const brotli = zlib.brotliCompressSync(bytes, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    }).length;
    return { key: `/${path.relative(dist, file).split(path.sep).join('/')}`, size: bytes.length, brotli };
  })
  .sort((a, b) => a.key.localeCompare(b.key));

const sum = (list, field) => list.reduce((n, r) => n + r[field], 0);
const scripts = rows.filter((r) => r.key.endsWith('.js'));
const all = { size: sum(rows, 'size'), brotli: sum(rows, 'brotli') };
const js = { size: sum(scripts, 'size'), brotli: sum(scripts, 'brotli') };

const width = Math.max(...rows.map((r) => r.key.length));
for (const r of rows) {
  console.log(`${r.key.padEnd(width)}  ${String(r.size).padStart(8)}  ${String(r.brotli).padStart(8)}`);
}
console.log(`${'all files'.padEnd(width)}  ${String(all.size).padStart(8)}  ${String(all.brotli).padStart(8)}  (budget ${BUDGET_ALL})`);
console.log(`${'scripts'.padEnd(width)}  ${String(js.size).padStart(8)}  ${String(js.brotli).padStart(8)}  (budget ${BUDGET_SCRIPTS})`);

let over = false;
if (all.brotli > BUDGET_ALL) {
  console.error(`over budget: all files ${all.brotli} bytes Brotli > ${BUDGET_ALL}`);
  over = true;
}
if (js.brotli > BUDGET_SCRIPTS) {
  console.error(`over budget: scripts ${js.brotli} bytes Brotli > ${BUDGET_SCRIPTS}`);
  over = true;
}
process.exit(over ? 1 : 0);
