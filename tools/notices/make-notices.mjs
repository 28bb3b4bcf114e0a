#!/usr/bin/env node
// Writes the open-source notices text of this build: the npm packages that the page ships (the
// production dependency tree of the page's lock file) and the Debian packages whose libraries or
// data the native program links in, with their licence texts.
//
//   node make-notices.mjs --page <setup/page> --debian <pkg,pkg,...> --out <notices.txt>
//                         [--cpp <notices.cpp> [--brotli on]]
//
// With --cpp it also writes a C++ source defining the text as `tovarine::setup::notices_text()`:
// with --brotli on, the source holds one Brotli stream of the text (the program's Brotli decoder
// expands it on each call), else the text's bytes themselves.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { brotliExpander, byteRows } from '../embed-text/embed-text.mjs';

function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

const RULE = '='.repeat(100);
const LICENSE_FILE = /^(licen[cs]e|copying|notice)(\.|-|$)/i;

function normaliseText(text) {
  return text.replace(/\r\n?/g, '\n').replace(/\t/g, '    ').replace(/[ ]+$/gm, '').replace(/^\n+|\n+$/g, '');
}

function npmPackages(pageDir) {
  const lockPath = path.join(pageDir, 'package-lock.json');
  if (!fs.existsSync(lockPath)) return [];
  const lock = JSON.parse(fs.readFileSync(lockPath, 'utf8'));
  const result = [];
  for (const [key, entry] of Object.entries(lock.packages ?? {})) {
    if (key === '' || entry.dev || entry.devOptional || entry.link) continue;
    const dir = path.join(pageDir, key);
    const manifestPath = path.join(dir, 'package.json');
    if (!fs.existsSync(manifestPath)) {
      // Optional packages for other systems are never installed; anything else missing means the
      // page's packages are not installed, and the notices would leave out what the page ships.
      if (entry.optional) continue;
      throw new Error(`make-notices: ${manifestPath} is missing; run npm ci in ${pageDir}`);
    }
    const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    const files = fs.readdirSync(dir).filter((f) => LICENSE_FILE.test(f)).sort();
    let text = files.map((f) => normaliseText(fs.readFileSync(path.join(dir, f), 'utf8'))).join('\n\n');
    const licence = typeof manifest.license === 'string' ? manifest.license
      : manifest.license?.type ?? 'UNKNOWN';
    if (!text) text = `Licensed under ${licence}; the package carries no licence file.`;
    let home = manifest.homepage ?? manifest.repository?.url ?? manifest.repository ?? '';
    if (typeof home !== 'string') home = '';
    home = home.replace(/^git\+/, '').replace(/\.git$/, '').replace(/^git:\/\//, 'https://');
    if (!home) home = `https://www.npmjs.com/package/${manifest.name}`;
    result.push({ name: manifest.name, version: manifest.version, licence, home, text });
  }
  return result;
}

function dpkgField(pkg, field) {
  try {
    return execFileSync('dpkg-query', ['-W', `-f=\${${field}}`, pkg], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

function debianPackages(list) {
  const result = [];
  for (const pkg of list) {
    const copyright = `/usr/share/doc/${pkg}/copyright`;
    if (!fs.existsSync(copyright)) {
      throw new Error(`make-notices: ${copyright} is missing; is ${pkg} installed?`);
    }
    const text = normaliseText(fs.readFileSync(copyright, 'utf8'));
    // Machine-readable copyright files name the main licence in the paragraph for "Files: *".
    let licence = 'see the licence text';
    const main = text.split(/\n\s*\n/).find((para) => /^Files:\s*\*\s*$/m.test(para));
    const m = main && main.match(/^License:\s*(.+)$/m);
    if (m) licence = m[1].trim();
    const home = dpkgField(pkg, 'Homepage') || `https://packages.debian.org/${pkg}`;
    const version = dpkgField(pkg, 'Version') || 'unknown';
    result.push({ name: pkg, version, licence, home, text });
  }
  return result;
}

function noticesText(packages) {
  packages.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.version < b.version ? -1 : 1));
  const lines = [
    'Tovarine Setup: third-party notices',
    '',
    'Tovarine Setup includes the open-source packages listed below. Each is used under its licence,',
    'whose full text follows, grouped by licence text.',
    '',
    `${packages.length} packages`,
    '',
  ];
  for (const p of packages) lines.push(`  ${p.name} ${p.version} (${p.licence})`);
  const groups = new Map();
  for (const p of packages) {
    if (!groups.has(p.text)) groups.set(p.text, []);
    groups.get(p.text).push(p);
  }
  for (const [text, members] of groups) {
    lines.push(RULE, '');
    for (const p of members) lines.push(`${p.name} ${p.version} (${p.licence}) ${p.home}`);
    lines.push('', text, '');
  }
  return lines.join('\n') + '\n';
}

function plainSource(bytes) {
  return `// Generated at build time from the packages this build ships. Do not edit.
#include <string>

namespace tovarine::setup {
namespace {
constexpr unsigned char notices_bytes[${bytes.length + 1}] = {
${byteRows(bytes)}${bytes.length ? ',' : ''}0};
}  // namespace

std::string notices_text() {
    return {reinterpret_cast<const char*>(notices_bytes), ${bytes.length}};
}

}  // namespace tovarine::setup
`;
}

function brotliSource(bytes) {
  return `// Generated at build time from the packages this build ships. Do not edit.
#include <brotli/decode.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tovarine::setup {
namespace {
${brotliExpander('notices', bytes, 'make-notices')}
}  // namespace

std::string notices_text() { return expand_notices(); }

}  // namespace tovarine::setup
`;
}

function cppSource(text, brotli) {
  const bytes = Buffer.from(text, 'utf8');
  return brotli ? brotliSource(bytes) : plainSource(bytes);
}

const a = args();
const debian = (a.debian ?? '').split(',').map((s) => s.trim()).filter(Boolean);
const text = noticesText([...npmPackages(a.page ?? '.'), ...debianPackages(debian)]);
fs.mkdirSync(path.dirname(a.out), { recursive: true });
fs.writeFileSync(a.out, text);
if (a.cpp) fs.writeFileSync(a.cpp, cppSource(text, a.brotli === 'on'));
