// Shared fixture of the window page suites: a small HTTP server on 127.0.0.1
// that serves ui/ with the window's content security policy (and qr.js from
// the build), and a stand-in for the window shell's bridge that records every
// call and answers `status` with a snapshot that the test scripts.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { after, afterEach, before } = require('node:test');
const { launchChromium } = require('../support/chromium');

const rootFolder = path.resolve(__dirname, '../../..');
const pageFolder = path.join(rootFolder, 'ui');
const buildFolder = process.env.SORVIK_BUILD_DIR || path.join(rootFolder, 'build');
const encoderFile = path.join(buildFolder, 'ui/page/qr.js');
const artifactsFolder = path.join(process.env.SORVIK_TEST_ARTIFACTS || path.join(rootFolder, 'test-artifacts'), 'window');

const POLICY = "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self'; connect-src 'none'";
const WINDOW_SIZE = { width: 820, height: 600 };
const POLL_MILLISECONDS = 1000;

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
};

// Serves the page files by name, as the shell does from memory.
async function startPageServer() {
  if (!fs.existsSync(encoderFile)) throw new Error(`${encoderFile} is missing: build the window page first`);
  const files = new Map();
  for (const name of ['index.html', 'style.css', 'app.js', 'logo.png', 'qr-license.txt']) {
    files.set(`/${name}`, path.join(pageFolder, name));
  }
  files.set('/qr.js', encoderFile);
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    const file = files.get(pathname === '/' ? '/index.html' : pathname);
    if (!file) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('404 Not Found');
      return;
    }
    response.writeHead(200, {
      'Content-Type': contentTypes[path.extname(file)],
      'Content-Security-Policy': POLICY,
      'X-Content-Type-Options': 'nosniff',
    });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Runs in the page before any of its scripts. `window.testBridge` is the
// test's handle; `window.sorvik` is what the page sees.
function installBridge(initialSnapshot) {
  const bridge = {
    snapshot: initialSnapshot,
    calls: [],
    // Command name -> { text, asError }: the command rejects until cleared.
    failures: {},
    // Command name -> the value it resolves with (null when absent).
    answers: {},
    // While set, `status` answers only when the test calls release().
    holdStatus: false,
    held: [],
    handlers: {},
    // Every encoder the page made, to count drawings and read the matrix.
    codes: [],
    violations: [],
    release() {
      for (const resolve of bridge.held.splice(0)) resolve(JSON.parse(JSON.stringify(bridge.snapshot)));
    },
    statusCalls() {
      return bridge.calls.filter((call) => call.name === 'status').length;
    },
  };
  window.testBridge = bridge;
  window.sorvik = {
    invoke(name, args) {
      bridge.calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const failure = bridge.failures[name];
      if (failure) return Promise.reject(failure.asError ? new Error(failure.text) : failure.text);
      if (name !== 'status') return Promise.resolve(name in bridge.answers ? bridge.answers[name] : null);
      if (bridge.holdStatus) return new Promise((resolve) => bridge.held.push(resolve));
      return Promise.resolve(JSON.parse(JSON.stringify(bridge.snapshot)));
    },
    listen(name, handler) {
      bridge.handlers[name] = handler;
    },
  };
  // qr.js assigns its global `qrcode`; wrap whatever it assigns.
  let encoder;
  Object.defineProperty(window, 'qrcode', {
    configurable: true,
    get: () => encoder,
    set(library) {
      // A proxy keeps the library's own properties reachable.
      encoder = new Proxy(library, {
        apply(target, self, args) {
          const code = Reflect.apply(target, self, args);
          bridge.codes.push(code);
          return code;
        },
      });
    },
  });
  document.addEventListener('securitypolicyviolation', (event) => {
    bridge.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

// Calls `predicate(arg)` in the page until it returns true; the page's own
// timers are fake, so the waiting happens here.
async function until(page, predicate, arg, what = 'condition') {
  const deadline = Date.now() + 5000;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One open window page: a fresh context with a fake clock, the bridge and
// error capture. `close()` also asserts that nothing broke on the way.
async function openWindowPage(browser, server, snapshot) {
  const context = await browser.newContext({ viewport: WINDOW_SIZE, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  // The fake clock stands still: page timers fire only when a test runs it.
  const start = new Date('2026-06-01T12:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 60000));
  await context.addInitScript(installBridge, snapshot);
  await page.goto(server.url);
  await until(page, () => window.testBridge.statusCalls() > 0 && document.getElementById('state').textContent !== '',
    undefined, 'the first poll');

  const bridge = (fn, arg) => page.evaluate(fn, arg);
  return {
    page,
    bridge,
    until: (predicate, arg, what) => until(page, predicate, arg, what),
    setSnapshot: (next) => page.evaluate((value) => { window.testBridge.snapshot = value; }, next),
    statusCalls: () => page.evaluate(() => window.testBridge.statusCalls()),
    calls: () => page.evaluate(() => window.testBridge.calls),
    encoderCalls: () => page.evaluate(() => window.testBridge.codes.length),
    text: (selector) => page.locator(selector).textContent(),
    // Lets the one-second timer run out and waits for the poll it starts to be drawn.
    async nextPoll() {
      const before = await this.statusCalls();
      await page.clock.runFor(POLL_MILLISECONDS);
      await until(page, (count) => window.testBridge.statusCalls() > count, before, 'the next poll');
      // The answer is already resolved; one more round trip lets the page draw it.
      await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    },
    async close() {
      const violations = await page.evaluate(() => window.testBridge.violations);
      await context.close();
      if (violations.length) throw new Error(`policy violations: ${violations.join(', ')}`);
      if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join(', ')}`);
    },
  };
}

// Registers the hooks of a window page suite: one page server and one browser
// for the file (and the artifacts folder), and after each test the page it
// opened is closed, which fails the test if the page broke. `open(snapshot)`
// opens a fresh page; `close()` closes it before the test ends.
function useWindowPages() {
  let server;
  let browser;
  let current;
  before(async () => {
    server = await startPageServer();
    browser = await launchChromium();
    fs.mkdirSync(artifactsFolder, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    await current?.close();
    current = undefined;
  });
  return {
    async open(snapshot) {
      current = await openWindowPage(browser, server, snapshot);
      return current;
    },
    async close() {
      await current.close();
      current = undefined;
    },
  };
}

// A snapshot as `status` returns it; `fields` replaces any key.
// The advice each system's build puts into the snapshot.
const linuxFirewallHint = (port) =>
  `If the phone cannot connect, allow TCP port ${port} in this computer's firewall ` +
  `(for example: sudo ufw allow ${port}/tcp).`;
const WINDOWS_FIREWALL_HINT = 'If the phone cannot connect, allow Sorvik on private networks in Windows Firewall.';

function snapshotWith(fields = {}) {
  return {
    link: 'http://192.168.1.20:52626/0123456789abcdef0123456789abcdef/',
    connected: false,
    folder: '/home/user/Downloads/Sorvik',
    offered: [],
    received: [],
    firewall: linuxFirewallHint(52626),
    texts_received: [],
    texts_sent: [],
    transfers: [],
    phones: [],
    notify: true,
    ...fields,
  };
}

module.exports = {
  artifactsFolder,
  snapshotWith,
  linuxFirewallHint,
  WINDOWS_FIREWALL_HINT,
  useWindowPages,
  POLL_MILLISECONDS,
};
