// Whole sessions played from a real browser: the page served by the web
// line, keys typed into its terminal, the screens read back from it, and
// the files the session leaves behind. The first test also leaves a
// screenshot of the main menu in the build directory, for anyone to see
// what a caller sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

import * as h from './harness.mjs';

const lacking = h.missing();
if (lacking) console.log(`browser tests skipped: ${lacking}`);
const options = { skip: lacking || false, timeout: 5 * h.kTimeoutMs };

// Barbarian (record 0) has 300 gold and a horse with him.
const kRecord = 0, kAccount = '#Barbari.act';

async function withSession(body) {
  const host = new h.VaultHost();
  let run = null, browser = null;
  try {
    const port = await h.freePort();
    run = await h.startSession(host, { record: kRecord, port });
    browser = await h.launchBrowser();
    await body({ host, run, port, browser: browser.browser });
  } finally {
    if (browser) await browser.close();
    await h.stopSession(run);
    host.remove();
  }
}

test('a caller opens an account, caches gold, stables the horse and leaves', options, async () => {
  await withSession(async ({ host, run, port, browser }) => {
    const page = await h.openPage(browser, port, { token: run.token, recordSent: true });
    const key = (k) => page.keyboard.press(k);

    await h.waitForScreen(page, 'Y/n');
    await key('Y');
    await h.waitForScreen(page, 'Press any key');
    await key('Space');

    await h.waitForScreen(page, ['Oak Vault Menu', 'Cache your Gold', 'Cache your Horses', 'Nursery', 'Quit']);
    // The page and all it needs came from the line itself, and ran without an error.
    const origin = `http://127.0.0.1:${port}/`;
    assert.ok(page.requested.length >= 5 && page.requested.every((u) => u.startsWith(origin)), page.requested.join('\n'));
    assert.deepEqual(page.errors, []);
    const shots = path.join(h.buildDir, 'artifacts');
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, 'web-main-menu.png') });

    // The page is still served during the session; a second caller is told the line is busy.
    const second = await browser.newPage();
    await second.goto(run.url, { waitUntil: 'load', timeout: h.kTimeoutMs });
    await second.waitForFunction(() => window.oakVault && window.oakVault.state === 'busy', { timeout: h.kTimeoutMs });
    assert.match(await second.$eval('#status', (e) => e.textContent), /line is busy/);
    await second.close();

    // Escape reaches the program as ESC: the menu takes it for no choice and stays.
    await key('Escape');
    await key('M');
    await h.waitForScreen(page, 'Gold Cache Menu');
    await key('D');
    await h.waitForScreen(page, 'How much would you like to deposit?');
    // A slip corrected with Backspace: 1009 becomes 100.
    await page.keyboard.type('1009');
    await key('Backspace');
    await key('Enter');
    await h.waitForScreen(page, ['Thanks for depositing 100 gold', 'Press any key']);
    await key('Space');
    await h.waitForScreen(page, 'Gold Cache Menu', 'Press any key');
    await key('Q');

    await h.waitForScreen(page, 'Oak Vault Menu', 'Gold Cache Menu');
    await key('H');
    await h.waitForScreen(page, ['Horse Stables Menu', 'You have a Horse with you']);
    await key('D');
    await h.waitForScreen(page, ['We will try to breed it for you!', 'Press any key']);
    await key('Space');
    await h.waitForScreen(page, ['Horse Stables Menu', 'You do not have a Horse with you', '1 Horses'], 'Press any key');
    await key('Q');
    await h.waitForScreen(page, 'Oak Vault Menu', 'Horse Stables Menu');
    await key('Q');

    // The keys went out as a terminal sends them: Backspace as DEL, Enter as CR, Escape as ESC.
    const sent = await page.evaluate(() => window.sentToSession);
    assert.ok(sent.includes('1009\x7f\r'), JSON.stringify(sent));
    assert.ok(sent.includes('\x1bM'), JSON.stringify(sent));

    // The page says that the session is over, and that no new one waits:
    // the program has ended with it.
    await page.waitForFunction(() => window.oakVault.state === 'ended', { timeout: h.kTimeoutMs });
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'The session has ended. The line is closed.');
    const exit = await run.exited;
    assert.equal(exit.code, 0, run.output);
    // A new session at the same address: the page says a reload calls again.
    const next = await h.startSession(host, { record: kRecord, port, token: run.token });
    try {
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('Reload to call again'),
        { timeout: h.kTimeoutMs });
      assert.equal(await page.$eval('#status', (e) => e.textContent), 'The session has ended. Reload to call again.');
    } finally {
      await h.stopSession(next);
    }

    const rec = host.record(kRecord);
    assert.equal(rec.gold, 300 - 50 - 100);   // the fee, the deposit
    assert.equal(rec.horse, 0);
    assert.deepEqual([rec.level, rec.gems, rec.kids], [5, 12, 2]);   // untouched
    assert.deepEqual(host.account(kAccount).slice(0, 5), [100, 0, 0, 1, 0]);
  });
});

test('a caller who closes the page mid-session is a lost carrier', options, async () => {
  await withSession(async ({ host, run, port, browser }) => {
    const page = await h.openPage(browser, port, { token: run.token });
    await h.waitForScreen(page, 'Y/n');
    await page.keyboard.press('Y');
    await h.waitForScreen(page, 'Press any key');
    await page.keyboard.press('Space');
    await h.waitForScreen(page, 'Oak Vault Menu');
    await page.keyboard.press('M');
    await h.waitForScreen(page, 'Gold Cache Menu');
    await page.keyboard.press('D');
    await h.waitForScreen(page, 'How much would you like to deposit?');
    await page.keyboard.type('100');
    await page.keyboard.press('Enter');
    await h.waitForScreen(page, 'Press any key');

    const closed = Date.now();
    await page.close();
    const exit = await run.exited;
    assert.equal(exit.code, 0, run.output);
    // The forced exit waits a second before it ends the program; the rest
    // is the bound for a busy machine.
    assert.ok(exit.at - closed < h.kTimeoutMs / 2, `ended ${exit.at - closed} ms after the page closed`);

    // The record went back with the session's flags cleared, and the gold
    // the player carries plus the cached gold is all there, less the fee.
    const rec = host.record(kRecord);
    assert.equal(rec.flag155, 0);
    assert.equal(rec.flag170, 0);
    const account = host.account(kAccount);
    assert.ok(account, 'the account was saved');
    assert.equal(rec.gold + account[0], 300 - 50);
  });
});

// A page of another site (here 127.0.0.2) that knows the line's whole
// address, token included, can neither frame the line's page nor open the
// session; the caller with the address then plays as usual.
test('a page of another origin neither frames the page nor takes the session', options, async () => {
  await withSession(async ({ run, port, browser }) => {
    const http = await import('node:http');
    const wsUrl = run.url.replace('http:', 'ws:').replace('/?', '/session?');
    const evil = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<iframe id="f" src="${run.url}"></iframe><script>
        window.wsState = 'pending';
        const ws = new WebSocket(${JSON.stringify(wsUrl)});
        ws.onopen = () => { window.wsState = 'open'; };
        ws.onclose = () => { if (window.wsState === 'pending') window.wsState = 'refused'; };
      </script>`);
    });
    await new Promise((resolve) => evil.listen(0, '127.0.0.2', resolve));
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.2:${evil.address().port}/`, { waitUntil: 'load', timeout: h.kTimeoutMs });
      await page.waitForFunction(() => window.wsState !== 'pending', { timeout: h.kTimeoutMs });
      assert.equal(await page.evaluate(() => window.wsState), 'refused');
      // The framed page never ran: its frame holds no vault page.
      const framed = page.frames().find((f) => f !== page.mainFrame());
      assert.ok(framed, 'the frame is there');
      const ran = await framed.evaluate(() => typeof window.oakVault).catch(() => 'blocked');
      assert.notEqual(ran, 'object');
      await page.close();
    } finally {
      evil.close();
    }
    // The session is still free for its caller.
    const page = await h.openPage(browser, port, { token: run.token });
    await h.waitForScreen(page, 'Y/n');
  });
});

// Without the token (an address guessed, or the page without its query)
// the upgrade is refused and the session waits for its caller.
test('the page without the token gets no session', options, async () => {
  await withSession(async ({ run, port, browser }) => {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load', timeout: h.kTimeoutMs });
    await page.waitForFunction(() => window.oakVault && window.oakVault.state === 'refused', { timeout: h.kTimeoutMs });
    await page.close();
    const caller = await h.openPage(browser, port, { token: run.token });
    await h.waitForScreen(caller, 'Y/n');
  });
});

// The terminal's place on the page: inside the window, every column shown.
async function layout(page) {
  return page.evaluate(() => {
    const r = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
    const doc = document.scrollingElement;
    return {
      left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height,
      innerWidth, innerHeight, scrollWidth: doc.scrollWidth, scrollHeight: doc.scrollHeight,
    };
  });
}

test('the terminal fits the window at every width, without scrolling', options, async () => {
  await withSession(async ({ run, port, browser }) => {
    const shots = path.join(h.buildDir, 'artifacts');
    mkdirSync(shots, { recursive: true });
    const page = await h.openPage(browser, port, { token: run.token, width: 1024, height: 768 });
    await h.waitForScreen(page, 'Y/n');
    for (const [width, height] of [[480, 800], [1024, 768], [1920, 1080], [480, 800]]) {
      await page.setViewport({ width, height });
      // The font follows the window once the page has seen the resize.
      await page.waitForFunction((w) => {
        const r = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
        return window.innerWidth === w && r.right <= w && r.bottom <= window.innerHeight && r.width >= w * 0.55;
      }, { timeout: h.kTimeoutMs }, width);
      const l = await layout(page);
      const where = `${width}x${height}: ${JSON.stringify(l)}`;
      assert.ok(l.left >= 0 && l.right <= l.innerWidth && l.top >= 0 && l.bottom <= l.innerHeight, where);
      assert.ok(l.scrollWidth <= l.innerWidth && l.scrollHeight <= l.innerHeight, `scrolls: ${where}`);
      // Large: most of the window's width, or of its height.
      assert.ok(l.width >= 0.8 * l.innerWidth || l.height >= 0.75 * l.innerHeight, `small: ${where}`);
      await page.screenshot({ path: path.join(shots, `web-${width}.png`) });
    }
    assert.match(await h.screen(page), /Y\/n/);
  });
});

// A page whose connection to the session waits until the test calls
// window.connectNow(), so that the test chooses when the page calls.
async function deferredPage(browser, run) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    const Real = WebSocket;
    window.WebSocket = class {
      constructor(url) {
        this.readyState = 0;
        window.connectNow = () => {
          const real = new Real(url);
          real.binaryType = 'arraybuffer';
          real.onopen = (e) => { this.readyState = 1; if (this.onopen) this.onopen(e); };
          real.onmessage = (e) => { if (this.onmessage) this.onmessage(e); };
          real.onclose = (e) => { this.readyState = 3; if (this.onclose) this.onclose(e); };
          this.real = real;
        };
      }
      send(d) { if (this.real) this.real.send(d); }
      close() { if (this.real) this.real.close(); }
    };
    window.WebSocket.OPEN = 1;
  });
  await page.goto(run.url, { waitUntil: 'load', timeout: h.kTimeoutMs });
  await page.waitForFunction(() => window.connectNow !== undefined, { timeout: h.kTimeoutMs, polling: 50 });
  return page;
}

async function pageSays(page, state) {
  // Polled by time: a page in the background draws no frames.
  await page.waitForFunction((s) => window.oakVault.state === s, { timeout: h.kTimeoutMs, polling: 50 }, state);
  return page.$eval('#status', (e) => e.textContent);
}

test('the page says what happened: connecting, busy, lost and closed', options, async () => {
  await withSession(async ({ run, port, browser }) => {
    const early = await deferredPage(browser, run);
    assert.equal(await pageSays(early, 'connecting'), 'Connecting to the vault…');

    const page = await h.openPage(browser, port, { token: run.token });
    await h.waitForScreen(page, 'Y/n');
    await early.evaluate(() => window.connectNow());
    assert.equal(await pageSays(early, 'busy'), 'The line is busy: another caller has the session. Try again later.');
    await early.close();
    const late = await deferredPage(browser, run);

    // The session's program dies: no orderly end, the connection is lost.
    process.kill(h.sessionPid(run), 'SIGKILL');
    assert.equal(await pageSays(page, 'lost'), 'The connection to the vault was lost. Reload to call again.');
    await run.exited;
    // Nobody serves the line any more: a page that calls now finds it closed.
    await late.evaluate(() => window.connectNow());
    assert.equal(await pageSays(late, 'closed'), 'The line is closed: no session is waiting here.');
    const shots = path.join(h.buildDir, 'artifacts');
    mkdirSync(shots, { recursive: true });
    await late.screenshot({ path: path.join(shots, 'web-line-closed.png') });
  });
});
