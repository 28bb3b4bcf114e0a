// A small WebDriver client (W3C protocol over HTTP) for WebKitWebDriver, and the processes the
// end-to-end tests run: Xvfb with the driver, and the local release service.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it answers something other than undefined/false, for at most `limit` ms.
export async function waitFor(what, probe, limit = 60_000) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`gave up waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await sleep(100);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A child process in a process group of its own, so it and everything it started can be ended.
export function startGroup(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: ['ignore', 'pipe', 'inherit'], ...options });
  child.output = '';
  child.stdout.on('data', (chunk) => {
    child.output += chunk.toString();
  });
  child.stopGroup = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  };
  return child;
}

export class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`);
      error.code = answer.value?.error;
      throw error;
    }
    return answer.value;
  }

  async ready() {
    return (await this.request('GET', '/status')).ready;
  }

  async session(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  call(method, route, body) {
    return this.driver.request(method, `/session/${this.id}${route}`, body);
  }

  async find(xpath) {
    const found = await this.call('POST', '/elements', { using: 'xpath', value: xpath });
    return found.map((e) => e[ELEMENT]);
  }

  // The first element the XPath names once there is one.
  async element(xpath, limit) {
    return waitFor(`an element ${xpath}`, async () => (await this.find(xpath))[0], limit);
  }

  async click(xpath, limit) {
    const id = await this.element(xpath, limit);
    await this.call('POST', `/element/${id}/click`, {});
  }

  async text(xpath, limit) {
    const id = await this.element(xpath, limit);
    return this.call('GET', `/element/${id}/text`);
  }

  async attribute(xpath, name) {
    const id = await this.element(xpath);
    return this.call('GET', `/element/${id}/attribute/${name}`);
  }

  script(body, args = []) {
    return this.call('POST', '/execute/sync', { script: body, args });
  }

  // A script that answers by calling its last argument.
  scriptAsync(body, args = []) {
    return this.call('POST', '/execute/async', { script: body, args });
  }

  async screenshot(file) {
    const png = await this.call('GET', '/screenshot');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
  }

  async end() {
    try {
      await this.driver.request('DELETE', `/session/${this.id}`);
    } catch {
      // the program may have ended the session itself
    }
  }
}

// A PNG of the whole X screen (native dialogs included), from xwd's dump of the root window.
export function rootScreenshot(env, file) {
  const dump = execFileSync('xwd', ['-root', '-silent'], { env, maxBuffer: 256 * 1024 * 1024 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [width, height] = [field(4), field(5)];
  const littleEndian = field(7) === 0;
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const [redMask, greenMask, blueMask] = [field(14), field(15), field(16)];
  const colours = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) {
    throw new Error(`xwd: ${bitsPerPixel} bits per pixel are not read here`);
  }
  const step = bitsPerPixel / 8;
  const read = (at) => {
    if (step === 4) return littleEndian ? dump.readUInt32LE(at) : dump.readUInt32BE(at);
    return littleEndian ? dump.readUIntLE(at, 3) : dump.readUIntBE(at, 3);
  };
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const pixels = headerSize + colours * 12;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    rows[y * (width * 3 + 1)] = 0; // no filter
    for (let x = 0; x < width; x++) {
      const v = read(pixels + y * bytesPerLine + x * step);
      const out = y * (width * 3 + 1) + 1 + x * 3;
      rows[out] = (v & redMask) >>> shift(redMask);
      rows[out + 1] = (v & greenMask) >>> shift(greenMask);
      rows[out + 2] = (v & blueMask) >>> shift(blueMask);
    }
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', zlib.deflateSync(rows)),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  );
}
