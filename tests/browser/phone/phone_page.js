// Shared steps of the Chromium suites for the phone page.
'use strict';
const { before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchChromium, phoneContext } = require('../support/chromium.js');
const { use_harness } = require('./harness.js');

const texts = {
  connected: 'Connected',
  old_code: 'This code is old. Scan the QR code again.',
  unreachable: 'Cannot reach the computer. Is Sorvik open and the Wi-Fi the same?',
  waiting: 'Waiting',
  upload_old_code: 'The code is old. Scan again.',
  not_saved: 'The computer could not save it.',
  broken: 'The connection broke.',
  unreadable: 'The file could not be read.',
  text_sent: 'Text sent.',
  text_too_long: 'The text is too long.',
  copy: 'Copy',
  copied: 'Copied',
  paused: 'Paused · ',
  retry: 'Try again',
  empty: 'Add files in Sorvik on the computer and they appear here.',
};

// Bounds a test that waits on a browser that stopped answering.
const test_limits = { timeout: 120000 };
const wait_ms = 10000;
const wait_step_ms = 25;

// Registers the hooks of a Chromium suite: one browser for the file and a
// harness on a fresh temp folder (see use_harness). With `context`, each test
// also gets a fresh phone context, closed before the harness stops. Tests read
// the returned object's fields: browser, context, folder, received, harness.
function use_phone_page({ once = false, context = false } = {}) {
  const fixture = { browser: undefined, context: undefined };
  before(async () => {
    fixture.browser = await launchChromium();
  });
  after(async () => {
    await fixture.browser?.close();
  });
  use_harness({
    once,
    fixture,
    before_stop: async () => {
      await fixture.context?.close();
    },
  });
  if (context) {
    beforeEach(async () => {
      fixture.context = await phoneContext(fixture.browser);
    });
  }
  return fixture;
}

// Waits until `condition(arg)`, run in the page, is true. It checks from
// here in real time, so it also works while the page runs on a paused fake
// clock (Playwright's own waitForFunction polls with the page's timers).
async function wait_for(page, condition, arg, { timeout = wait_ms } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(condition, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, wait_step_ms));
  }
}

async function state_text(page) {
  return page.locator('#state').textContent();
}

async function wait_for_state(page, text, timeout = wait_ms) {
  await wait_for(page, (expected) => document.getElementById('state').textContent === expected, text, {
    timeout,
  });
}

// Collects script errors and anything the content security policy refused.
// Chromium's own favicon request gets a 404 that is expected, so plain
// failed loads are not collected.
function watch_problems(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) problems.push(message.text());
  });
  return problems;
}

// Opens the page and waits for its first list to arrive.
async function open_phone(context, link) {
  const page = await context.newPage();
  await page.goto(link);
  await wait_for_state(page, texts.connected);
  return page;
}

// Opens the page as open_phone does, with the page's clock standing still
// (install_paused_clock): an upload that the cutting proxy stalls stays
// where it is, as the page never gives it up.
async function open_phone_with_paused_clock(context, link) {
  const page = await context.newPage();
  await install_paused_clock(page);
  await page.goto(link);
  await wait_for_state(page, texts.connected);
  return page;
}

// Runs in the page: records every text each upload row's note shows, in
// order, from the moment the row is added, in window.upload_notes. A look at
// the final DOM would miss short-lived texts such as "Waiting". With each
// note goes the row's bar as it was at that moment (`bars`: its value, or
// null without one), so a test can compare the two without racing the upload.
function note_recorder() {
  const rows = new WeakMap();
  window.upload_notes = [];
  const take = () => {
    for (const row of document.querySelectorAll('#sending li')) {
      if (!rows.has(row)) {
        rows.set(row, { id: window.upload_notes.length, last: null });
        window.upload_notes.push({ name: row.querySelector('span').textContent, notes: [], bars: [] });
      }
      const seen = rows.get(row);
      const note = row.querySelector('small').textContent;
      if (note !== seen.last) {
        seen.last = note;
        const bar = row.querySelector('progress');
        window.upload_notes[seen.id].notes.push(note);
        window.upload_notes[seen.id].bars.push(bar ? { value: bar.value, max: bar.max } : null);
      }
    }
  };
  new MutationObserver(take).observe(document.getElementById('sending'), {
    childList: true,
    subtree: true,
    characterData: true,
  });
}

// Runs in the page: records the kind of every body the page's XMLHttpRequests
// send ("ArrayBuffer", "Blob", "File", ...), in order, in window.upload_bodies.
// Safari never finishes an upload whose body is a slice of a picked file, so
// there every piece must go as bytes; elsewhere a slice costs least.
function body_recorder() {
  window.upload_bodies = [];
  // The most requests under way at once.
  window.upload_most_at_once = 0;
  let under_way = 0;
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    window.upload_bodies.push(Object.prototype.toString.call(body).slice(8, -1));
    under_way += 1;
    window.upload_most_at_once = Math.max(window.upload_most_at_once, under_way);
    this.addEventListener('loadend', () => {
      under_way -= 1;
    });
    return send.call(this, body);
  };
}

async function record_notes(page) {
  await page.evaluate(note_recorder);
}

async function upload_notes(page) {
  return page.evaluate(() => window.upload_notes);
}

// The rows of the upload list, top first.
async function upload_rows(page) {
  return page.$$eval('#sending li', (rows) =>
    rows.map((row) => ({
      name: row.querySelector('span').textContent,
      note: row.querySelector('small').textContent,
      class_name: row.className,
      has_bar: row.querySelector('progress') !== null,
      button: row.querySelector('button')?.textContent ?? null,
    })),
  );
}

// Waits until `count` upload rows have a final class.
async function wait_for_finished_uploads(page, count, timeout = 30000) {
  await wait_for(page, 
    (expected) => document.querySelectorAll('#sending li.ok, #sending li.bad').length >= expected,
    count,
    { timeout },
  );
}

async function download_rows(page) {
  return page.$$eval('#files li', (rows) =>
    rows.map((row) => ({
      name: row.querySelector('span').textContent,
      size: row.querySelector('small').textContent,
      href: row.querySelector('a').getAttribute('href'),
      download: row.querySelector('a').getAttribute('download'),
    })),
  );
}

// Slows the page's uploads so their progress can be seen (loopback is too fast).
async function throttle_uploads(page, bytes_per_second) {
  const session = await page.context().newCDPSession(page);
  await session.send('Network.enable');
  await session.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: bytes_per_second,
  });
  return session;
}

// A fake clock that stands still: timers fire only when the test runs it
// forward (Playwright's installed clock otherwise keeps flowing in real time).
// Call before the page loads.
async function install_paused_clock(page) {
  const start = Date.UTC(2030, 0, 1);
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 1000);
}

// Overrides the page's visibility, which headless Chromium always reports as visible.
// set_page_hidden(true/false) flips it and fires visibilitychange like a real browser.
function visibility_shim() {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  window.set_page_hidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

// Offers files of the given sizes, as [name, size] pairs, from the fixture's
// folder "offered". Sparse files: large sizes cost no disk space.
async function offer_sized_files(fixture, entries) {
  fs.mkdirSync(path.join(fixture.folder, 'offered'), { recursive: true });
  for (const [name, size] of entries) {
    const file = path.join(fixture.folder, 'offered', name);
    fs.writeFileSync(file, '');
    fs.truncateSync(file, size);
    assert.equal(await fixture.harness.offer(file), true, `offer ${name}`);
  }
}

// Where screenshots go for a person to look at; kept out of git.
function artifact(name) {
  const folder = process.env.SORVIK_TEST_ARTIFACTS || path.join(process.cwd(), 'test-artifacts');
  fs.mkdirSync(folder, { recursive: true });
  return path.join(folder, name);
}

// Deterministic file contents: `size` bytes seeded by `seed`.
function file_bytes(size, seed = 1) {
  const bytes = Buffer.alloc(size);
  let value = seed >>> 0 || 1;
  for (let index = 0; index < size; index++) {
    value ^= value << 13;
    value ^= value >>> 17;
    value ^= value << 5;
    value >>>= 0;
    bytes[index] = value & 0xff;
  }
  return bytes;
}

module.exports = {
  use_phone_page,
  offer_sized_files,
  artifact,
  watch_problems,
  test_limits,
  wait_for,
  phoneContext,
  texts,
  state_text,
  wait_for_state,
  open_phone,
  open_phone_with_paused_clock,
  note_recorder,
  body_recorder,
  record_notes,
  upload_notes,
  upload_rows,
  wait_for_finished_uploads,
  download_rows,
  throttle_uploads,
  install_paused_clock,
  visibility_shim,
  file_bytes,
};
