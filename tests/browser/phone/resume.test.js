// Uploads that lose their connection go on from the byte the computer holds:
// by themselves, at once when the page is back in view, after a reload when
// the same file is chosen again, and not at all once the code is new. One
// whose last answer was lost is not sent again.
'use strict';
const { test, describe, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { CuttingProxy } = require('./cutting_proxy.js');
const page_steps = require('./phone_page.js');
const { test_limits, texts, wait_for, wait_for_state, record_notes, upload_notes, upload_rows } = page_steps;
const flow = require('./resume_flow.js');
const { names_and_sizes } = flow;

const fixture = page_steps.use_phone_page({ context: true });
let proxy;
afterEach(async () => {
  await proxy?.close();
  proxy = undefined;
});

// Slow enough here for a 40 MB upload on a busy machine.
const upload_wait_ms = 120000;
const paused_pattern = /^Paused · \d+% of \d/;
const storage_item = 'sorvik-uploads';

function top_note(page) {
  return page.$eval('#sending li small', (note) => note.textContent);
}

async function wait_for_note(page, pattern, timeout = upload_wait_ms) {
  await wait_for(
    page,
    (source) => new RegExp(source).test(document.querySelector('#sending li small')?.textContent ?? ''),
    pattern.source,
    { timeout },
  );
}

// A file on disk, so the browser reads it itself and keeps its last-modified time across reloads.
function file_on_disk(name, size, seed) {
  const file = path.join(fixture.folder, name);
  const bytes = page_steps.file_bytes(size, seed);
  fs.writeFileSync(file, bytes);
  return { file, bytes, hash: flow.sha256(bytes) };
}

function part_files() {
  try {
    return fs.readdirSync(fixture.received).filter((name) => name.endsWith('.part'));
  } catch {
    return [];
  }
}

// Waits until the server holds exactly one part file whose size stopped changing; returns that size.
async function settled_part_size() {
  const deadline = Date.now() + 10000;
  let last = -1;
  for (;;) {
    const parts = part_files();
    if (parts.length === 1) {
      const bytes = fs.statSync(path.join(fixture.received, parts[0])).size;
      if (bytes === last) return bytes;
      last = bytes;
    }
    if (Date.now() > deadline) throw new Error(`no settled part file: ${parts}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function wait_until(check, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function wait_for_no_part_file() {
  const deadline = Date.now() + 10000;
  while (part_files().length > 0) {
    if (Date.now() > deadline) throw new Error(`part files left: ${part_files()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The page through the proxy. On a clock that stands still, a paused upload
// tries again only when the test says so.
async function open_through_proxy({ paused_clock = true, shim = false } = {}) {
  proxy = await CuttingProxy.start(new URL(fixture.harness.link).port);
  if (shim) await fixture.context.addInitScript(page_steps.visibility_shim);
  const page = await fixture.context.newPage();
  if (paused_clock) await page_steps.install_paused_clock(page);
  await page.goto(proxy.link(fixture.harness.link));
  await wait_for_state(page, texts.connected);
  return page;
}

// The chosen file arrived whole and is listed once; the page forgot its key.
async function check_saved_once(page, name, chosen) {
  assert.equal(flow.sha256(fs.readFileSync(path.join(fixture.received, name))), chosen.hash);
  const status = await fixture.harness.status();
  assert.deepEqual(names_and_sizes(status.received), [{ name, size: chosen.bytes.length }]);
  assert.equal(await page.evaluate((item) => localStorage.getItem(item), storage_item), null);
}

describe('resumed uploads', () => {
  test('a 40 MB upload cut twice goes on by itself and arrives whole, once', test_limits, async () => {
    const prepared = await flow.prepare_cut_twice(fixture);
    proxy = prepared.proxy;
    const page = await fixture.context.newPage();
    await page.goto(prepared.link);
    await wait_for_state(page, texts.connected);
    await record_notes(page);
    await page.evaluate(page_steps.body_recorder);
    const started = Date.now();
    await page.setInputFiles('#pick', prepared.file);
    await wait_for_note(page, /^Sent · /);

    assert.deepEqual(await upload_rows(page), [
      { name: flow.name, note: flow.sent_text, class_name: 'ok', has_bar: false, button: null },
    ]);
    const [row] = await upload_notes(page);
    const bodies = await page.evaluate(() => window.upload_bodies);
    await flow.check_cut_twice(fixture, prepared, { engine: 'Chromium', notes: row.notes, bodies, started });
    const stored = await page.evaluate((item) => localStorage.getItem(item), storage_item);
    assert.equal(stored, null, 'a finished upload is forgotten');
  });

  test('a file larger than one piece goes in 32 MiB slices, its percent moving on', test_limits, async () => {
    // The page's piece size for slices, which Chromium sends.
    const piece = flow.piece_by_body.Blob;
    const chosen = file_on_disk('long take.mkv', piece + 5 * 1000 * 1000, 12);
    const page = await open_through_proxy({ paused_clock: false });
    await record_notes(page);
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, /^Sent · /);

    const uploads = proxy.requests(flow.upload_pattern);
    assert.deepEqual(
      uploads.map((entry) => [Number(flow.query_of(entry).get('offset')), CuttingProxy.body_bytes(entry)]),
      [
        [0, piece],
        [piece, chosen.bytes.length - piece],
      ],
    );
    for (const entry of uploads) assert.equal(Number(flow.query_of(entry).get('size')), chosen.bytes.length);
    const [row] = await upload_notes(page);
    assert.equal(row.notes.at(-1), 'Sent · 37 MB');
    const percents = row.notes.slice(1, -1).map((note) => Number(note.match(/^(\d+)% of 37 MB$/)[1]));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `percent never goes back: ${percents}`);
    assert.ok(percents.some((value) => value > 50), `${percents}`);
    await check_saved_once(page, 'long take.mkv', chosen);
  });

  test('a file that can no longer be read halfway says so, and the next file is sent', test_limits, async () => {
    const gone = file_on_disk('beach.heic', 20 * 1000 * 1000, 3);
    const next = file_on_disk('menu.jpg', 1000 * 1000, 4);
    const page = await open_through_proxy();
    proxy.cut_at(5 * 1000 * 1000);
    await page.setInputFiles('#pick', [gone.file, next.file]);
    await wait_for(
      page,
      (name) =>
        [...document.querySelectorAll('#sending li')].some(
          (row) => row.querySelector('span').textContent === name && /^Paused · /.test(row.querySelector('small').textContent),
        ),
      'beach.heic',
      { timeout: upload_wait_ms },
    );
    // The photo is deleted on the phone while its upload waits to go on.
    fs.rmSync(gone.file);
    await page.clock.runFor(1000);
    await wait_for(page, () => document.querySelectorAll('#sending li.ok, #sending li.bad').length === 2, undefined, {
      timeout: upload_wait_ms,
    });

    assert.deepEqual(await upload_rows(page), [
      { name: 'menu.jpg', note: 'Sent · 977 KB', class_name: 'ok', has_bar: false, button: null },
      { name: 'beach.heic', note: texts.unreadable, class_name: 'bad', has_bar: false, button: texts.retry },
    ]);
    assert.deepEqual(names_and_sizes((await fixture.harness.status()).received), [
      { name: 'menu.jpg', size: next.bytes.length },
    ]);
    assert.ok(fs.readFileSync(path.join(fixture.received, 'menu.jpg')).equals(next.bytes));
  });

  test('a paused upload goes on at once when the page is visible or the browser online', test_limits, async () => {
    const chosen = file_on_disk('clip.mov', 20 * 1000 * 1000, 5);
    const page = await open_through_proxy({ shim: true });
    await page.evaluate(() => window.set_page_hidden(true));
    proxy.cut_at(8 * 1000 * 1000, 14 * 1000 * 1000);
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, paused_pattern);
    const held = await settled_part_size();

    // Hidden, on a clock that stands still: no try is made, however long it waits.
    const requests_while_hidden = proxy.connections.length;
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(proxy.connections.length, requests_while_hidden);
    assert.match(await top_note(page), paused_pattern);

    await page.evaluate(() => window.set_page_hidden(false));
    await wait_until(() => proxy.cuts.length === 0, 'the second cut');
    await wait_for_note(page, paused_pattern);
    const after = proxy.connections.slice(requests_while_hidden).map((entry) => entry.request_line);
    const ask = after.findIndex((line) => /^GET \S*upload\?key=[0-9a-f]{32} /.test(line));
    const resend = after.findIndex((line) => flow.upload_pattern.test(line));
    assert.ok(ask >= 0 && resend > ask, `the computer is asked before sending: ${after}`);
    const [, resent] = proxy.requests(flow.upload_pattern);
    assert.equal(Number(flow.query_of(resent).get('offset')), held);

    const requests_before_online = proxy.connections.length;
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await wait_for_note(page, /^Sent · /);
    assert.equal(await top_note(page), 'Sent · 19 MB');
    assert.ok(proxy.connections.length > requests_before_online);
    assert.equal(proxy.requests(flow.upload_pattern).length, 3);
    assert.equal(flow.sha256(fs.readFileSync(path.join(fixture.received, 'clip.mov'))), chosen.hash);
    assert.deepEqual(part_files(), []);
  });

  test('a paused upload tries after 1, 2, 4 and 8 s, then every 10 s while visible', test_limits, async () => {
    const chosen = file_on_disk('diary.txt', 6 * 1000 * 1000, 10);
    const page = await open_through_proxy({ shim: true });
    proxy.cut_at(2 * 1000 * 1000);
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, paused_pattern);
    proxy.down = true;
    // Each try asks for the count first; the browser may open more than one connection for it.
    let asked = 0;
    let failed = 0;
    page.on('request', (request) => {
      if (/\/upload\?key=/.test(request.url())) asked += 1;
    });
    page.on('requestfailed', (request) => {
      if (/\/upload\?key=/.test(request.url())) failed += 1;
    });
    const tries = () => Math.min(asked, failed);
    // Runs the clock forward and lets the page take in a failed try before the next step.
    const run = async (ms, expected) => {
      await page.clock.runFor(ms);
      await wait_until(() => tries() >= expected, `${expected} tries`);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(tries(), expected, `after ${ms} ms more`);
    };
    await run(999, 0);
    await run(1, 1);
    await run(1999, 1);
    await run(1, 2);
    await run(4000, 3);
    await run(8000, 4);
    await run(9999, 4);
    await run(1, 5);
    await run(10000, 6);
    assert.match(await top_note(page), paused_pattern);
    // Hidden, the page waits; shown again, it tries at once.
    await page.evaluate(() => window.set_page_hidden(true));
    await run(30000, 6);
    await page.evaluate(() => window.set_page_hidden(false));
    await run(0, 7);

    proxy.down = false;
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await wait_for_note(page, /^Sent · /);
    assert.equal(flow.sha256(fs.readFileSync(path.join(fixture.received, 'diary.txt'))), chosen.hash);
  });

  test('a connection that stalls without an error is given up after 15 s and resumed', test_limits, async () => {
    const chosen = file_on_disk('voice memo.m4a', 20 * 1000 * 1000, 9);
    const page = await open_through_proxy();
    proxy.stall_at(7 * 1000 * 1000);
    await page.setInputFiles('#pick', chosen.file);
    await wait_until(() => proxy.connections.some((entry) => entry.stalled), 'the stall');
    const held = await settled_part_size();
    const [stalled] = proxy.connections.filter((entry) => entry.stalled);

    // Nothing moves, and nothing gives up before 15 s without progress.
    await page.clock.runFor(14000);
    assert.doesNotMatch(await top_note(page), paused_pattern);
    assert.equal(proxy.requests(/upload\?/).length, 1, 'no try but the stalled one');
    await page.clock.runFor(1000 + 2000);
    await wait_for_note(page, /^Sent · /);

    const uploads = proxy.requests(flow.upload_pattern);
    assert.equal(uploads.length, 2);
    assert.equal(Number(flow.query_of(uploads[1]).get('offset')), held);
    // The computer let go of the stalled connection when the upload went on through a new one.
    assert.equal(stalled.server_ended, true);
    await check_saved_once(page, 'voice memo.m4a', chosen);
    assert.deepEqual(part_files(), []);
  });

  test('after a reload, choosing the same file again sends only the rest', test_limits, async () => {
    const chosen = file_on_disk('scan.tiff', 30 * 1000 * 1000, 6);
    const page = await open_through_proxy();
    proxy.cut_at(12 * 1000 * 1000);
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, paused_pattern);
    const held = await settled_part_size();
    const stored = JSON.parse(await page.evaluate((item) => localStorage.getItem(item), storage_item));
    assert.equal(stored.length, 1);
    const [first] = proxy.requests(flow.upload_pattern);
    assert.equal(stored[0].key, flow.query_of(first).get('key'));

    await page.reload();
    await wait_for_state(page, texts.connected);
    assert.deepEqual(await upload_rows(page), [], 'the rows went with the reload');
    const before_choice = proxy.connections.length;
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, /^Sent · /);

    const uploads = proxy.connections
      .slice(before_choice)
      .filter((entry) => flow.upload_pattern.test(entry.request_line));
    // The rest goes in pieces, each where the last one ended, under the remembered key.
    assert.ok(held > 0);
    let offset = held;
    for (const upload of uploads) {
      assert.equal(flow.query_of(upload).get('key'), stored[0].key);
      assert.equal(Number(flow.query_of(upload).get('offset')), offset);
      offset += CuttingProxy.body_bytes(upload);
    }
    assert.equal(offset, chosen.bytes.length);
    await check_saved_once(page, 'scan.tiff', chosen);
  });

  test('an upload whose last answer was lost is shown sent, and saved once', test_limits, async () => {
    const chosen = file_on_disk('receipt.jpg', 3 * 1024 * 1024, 9);
    const page = await open_through_proxy({ paused_clock: false });
    proxy.lose_answer(flow.upload_pattern);
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, /^Sent · /);

    assert.deepEqual(await upload_rows(page), [
      { name: 'receipt.jpg', note: 'Sent · 3.0 MB', class_name: 'ok', has_bar: false, button: null },
    ]);
    const uploads = proxy.requests(flow.upload_pattern);
    assert.equal(uploads.length, 1, 'the file crossed once');
    assert.ok(uploads[0].answer_lost);
    assert.equal(proxy.requests(/^GET \S*upload\?key=/).length, 1);
    assert.deepEqual(fs.readdirSync(fixture.received), ['receipt.jpg']);
    await check_saved_once(page, 'receipt.jpg', chosen);
  });

  test('"New code" while an upload is paused ends it as old, with no part file left', test_limits, async () => {
    const chosen = file_on_disk('notes.pdf', 20 * 1000 * 1000, 8);
    const page = await open_through_proxy();
    proxy.cut_at(6 * 1000 * 1000);
    await page.setInputFiles('#pick', chosen.file);
    await wait_for_note(page, paused_pattern);
    await settled_part_size();

    await fixture.harness.new_code();
    // The first try of the back-off meets the new code.
    await page.clock.runFor(1000);
    await wait_for_note(page, /^The code is old/);
    assert.deepEqual(await upload_rows(page), [
      { name: 'notes.pdf', note: texts.upload_old_code, class_name: 'bad', has_bar: false, button: texts.retry },
    ]);
    await wait_for_no_part_file();
    assert.deepEqual((await fixture.harness.status()).received, []);
    assert.equal(await page.evaluate((item) => localStorage.getItem(item), storage_item), null);
  });
});
