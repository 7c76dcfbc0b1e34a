// The browser tests' harness: a host directory for a session, valehost
// playing it on a web line, and a headless Chromium (driven with
// puppeteer-core) that opens the page and types like a caller. Everything
// a test makes is removed again, the browser's profile directory included.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync, mkdirSync, accessSync, constants } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const buildDir = process.env.OAKVAULT_BUILD || path.join(sourceDir, 'build');
const valehost = path.join(buildDir, 'valehost');

// Generous: the machine is shared, and the sanitizer build is slow.
export const kTimeoutMs = 60000;

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir || '.', name);
    try {
      accessSync(p, constants.X_OK);
      return p;
    } catch { /* not here */ }
  }
  return null;
}

// Chromium: OAKVAULT_CHROMIUM, else the first of the usual names on PATH.
export function findChromium() {
  if (process.env.OAKVAULT_CHROMIUM) return process.env.OAKVAULT_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const p = onPath(name);
    if (p) return p;
  }
  return null;
}

let puppeteer = null;
function loadPuppeteer() {
  if (puppeteer) return puppeteer;
  const require = createRequire(path.join(sourceDir, 'web', 'package.json'));
  puppeteer = require('puppeteer-core');
  return puppeteer;
}

// What is missing for the browser tests, or null when nothing is.
export function missing() {
  if (!findChromium()) return 'no Chromium on PATH (Debian package chromium; make deps installs it as root)';
  try {
    loadPuppeteer();
  } catch {
    return 'puppeteer-core is not installed in web/ (make deps runs npm ci there)';
  }
  if (!existsSync(valehost)) return `no ${valehost} (run make first)`;
  if (!existsSync(path.join(buildDir, 'web', 'index.html'))) return `no page in ${buildDir}/web (run make first)`;
  return null;
}

// A host directory as Vale leaves it for the module: the sample
// characters, OV.cfg, Int.dat of 5 per cent, the module directory OV/.
export class VaultHost {
  constructor() {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'ovweb.'));
    mkdirSync(path.join(this.dir, 'OV'));
    execFileSync(valehost, ['init', this.dir], { stdio: 'ignore' });
    writeFileSync(path.join(this.dir, 'OV.cfg'), `${this.dir}/\r\n${this.dir}/OV/\r\n`);
    writeFileSync(path.join(this.dir, 'OV', 'Int.dat'), '5\r\n');
  }
  // A record's known fields, as valehost shows them.
  record(index) {
    const line = execFileSync(valehost, ['show', this.dir, String(index)], { encoding: 'utf8' });
    const fields = {};
    for (const m of line.matchAll(/(\w+)=(-?\d+)/g)) fields[m[1]] = Number(m[2]);
    return fields;
  }
  // An account file's six numbers (null when there is none).
  account(name) {
    const file = path.join(this.dir, 'OV', name);
    if (!existsSync(file)) return null;
    return readFileSync(file, 'latin1').split('\r\n').filter((l) => l !== '').map(Number);
  }
  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// valehost play DIR --web PORT for a record; resolves once the page is served.
// With token, the line takes that token (a board's next call at the same
// address); otherwise valehost makes one.
export async function startSession(host, { record = 0, port, date = '2024-01-01', token }) {
  const args = ['play', host.dir, '--record', String(record), '--web', String(port)];
  if (token) args.push('--token', token);
  const child = spawn(valehost, args, {
    env: { ...process.env, PC_CONSOLE: 'none', PC_DATE: date, PC_TIME: '12:00' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { child, output: '', exit: null };
  child.stdout.on('data', (d) => { run.output += d; });
  child.stderr.on('data', (d) => { run.output += d; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    run.exit = { code, signal, at: Date.now() };
    resolve(run.exit);
  }));
  const deadline = Date.now() + kTimeoutMs;
  for (;;) {
    if (run.exit) throw new Error(`valehost ended before serving the page: ${run.output}`);
    // valehost names the page's address with the run's token in it.
    const said = /waits for its caller at (http:\S+)/.exec(run.output);
    if (said && await pageServed(port)) {
      run.url = said[1];
      run.token = new URL(run.url).searchParams.get('token');
      return run;
    }
    if (Date.now() > deadline) throw new Error(`the page was not served on port ${port}: ${run.output}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function pageServed(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => {
      s.end('HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    });
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('close', () => resolve(got.startsWith('HTTP/1.1 200')));
    s.on('error', () => resolve(false));
  });
}

// The session's own process (OakVault), which valehost started.
export function sessionPid(run) {
  const pid = run.child.pid;
  const children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/);
  return Number(children[0]);
}

// Ends the session's programs if a test failed before they did.
export async function stopSession(run) {
  if (run && !run.exit) {
    run.child.kill('SIGKILL');
    await run.exited;
  }
}

// A headless Chromium with a profile directory of its own.
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'ovweb-profile.'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--window-size=1000,760'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await loadPuppeteer().launch({
      executablePath: findChromium(), ignoreDefaultArgs: true, args, pipe: true,
      protocolTimeout: kTimeoutMs,
    });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    browser,
    async close() {
      try {
        await browser.close();
      } finally {
        rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

// The terminal's 25 rows as the page shows them.
export async function screen(page) {
  return (await page.evaluate(() => window.oakVault.screen())).join('\n');
}

// Waits until the terminal shows every text in `has` and none in `lacks`.
export async function waitForScreen(page, has, lacks = []) {
  try {
    await page.waitForFunction((want, avoid) => {
      const text = window.oakVault.screen().join('\n');
      return want.every((t) => text.includes(t)) && !avoid.some((t) => text.includes(t));
    }, { timeout: kTimeoutMs, polling: 50 }, [].concat(has), [].concat(lacks));
  } catch (e) {
    throw new Error(`the screen never showed ${JSON.stringify(has)} without ${JSON.stringify(lacks)}:\n${await screen(page)}`);
  }
}

// The page of a session, opened at its address with the run's token and
// connected. With recordSent, every byte the page sends to the session is
// kept in window.sentToSession (as a string of characters 0-255).
export async function openPage(browser, port, { token, recordSent = false, width = 1000, height = 760 } = {}) {
  const page = await browser.newPage();
  // Every request the page makes, and every script error, for the test to check.
  page.requested = [];
  page.errors = [];
  page.on('request', (r) => page.requested.push(r.url()));
  page.on('pageerror', (e) => page.errors.push(String(e)));
  if (recordSent) {
    await page.evaluateOnNewDocument(() => {
      window.sentToSession = '';
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        const bytes = ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
          : new Uint8Array(data);
        for (const b of bytes) window.sentToSession += String.fromCharCode(b);
        return send.call(this, data);
      };
    });
  }
  await page.setViewport({ width, height });
  await page.goto(`http://127.0.0.1:${port}/?token=${token}`, { waitUntil: 'load', timeout: kTimeoutMs });
  await page.waitForFunction(() => window.oakVault && window.oakVault.state === 'open', { timeout: kTimeoutMs });
  await page.click('#terminal');
  return page;
}
