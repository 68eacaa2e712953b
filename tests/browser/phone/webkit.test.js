// The main flows of the phone page once more in WebKit, the engine family of
// iOS Safari: the list and its empty note, a download saved with the right
// bytes, three files sent in the order chosen, the old-code text, and an
// upload that loses its connection twice and goes on by itself.
// One MiniBrowser session serves the file; each test loads the page afresh
// from its own server, and the page keeps nothing across loads.
'use strict';
const { test, describe, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { temp_folder, use_harness, watch_folder } = require('./harness.js');
const { texts, note_recorder, body_recorder, file_bytes, test_limits } = require('./phone_page.js');
const { start_webkit, stop_webkit } = require('./webkit.js');
const flow = require('./resume_flow.js');
const text_steps = require('./text_steps.js');

// Real time here: the poll runs every 3 s, so one poll fits well within this.
const poll_wait_ms = 8000;
let browser_home;
let webkit;
let driver;

before(async () => {
  browser_home = temp_folder('sorvik-webkit-home-');
  webkit = await start_webkit({ home: browser_home.folder });
  driver = webkit.driver;
});
after(async () => {
  if (webkit) await stop_webkit(webkit);
  browser_home?.remove();
});
// The page leaves before its server stops, so it polls no one.
const fixture = use_harness({
  before_stop: async () => {
    await driver.get('about:blank');
  },
});

let proxy;
afterEach(async () => {
  await proxy?.close();
  proxy = undefined;
});

function in_page(script, ...args) {
  return driver.executeScript(script, ...args);
}

async function wait_until(check, what, timeout_ms = poll_wait_ms) {
  const deadline = Date.now() + timeout_ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const state = () => in_page(() => document.getElementById('state').textContent);

async function open_phone(link = fixture.harness.link) {
  await driver.get(link);
  await wait_until(async () => (await state()) === texts.connected, 'Connected');
}

const download_rows = () =>
  in_page(() =>
    [...document.querySelectorAll('#files li')].map((row) => [
      row.querySelector('span').textContent,
      row.querySelector('small').textContent,
    ]),
  );

function offered_file(name, contents) {
  const file = path.join(fixture.folder, name);
  fs.writeFileSync(file, contents);
  return file;
}

describe('WebKit', () => {
  test('the empty note shows until a file is offered, then the list draws it', test_limits, async () => {
    await open_phone();
    assert.equal(await in_page(() => !document.getElementById('empty').hidden), true);
    assert.equal(await driver.findElement(By.id('empty')).isDisplayed(), true);
    assert.deepEqual(await download_rows(), []);

    await fixture.harness.offer(offered_file('notes.txt', 'abc'));
    await wait_until(async () => (await download_rows()).length === 1, 'the offered row');
    assert.deepEqual(await download_rows(), [['notes.txt', '3 B · Download']]);
    assert.equal(await driver.findElement(By.id('empty')).isDisplayed(), false);
  });

  test('tapping a row saves the file with its name and bytes', test_limits, async () => {
    const bytes = file_bytes(200 * 1024, 11);
    const name = 'Résumé final.pdf';
    await fixture.harness.offer(offered_file(name, bytes));
    await open_phone();
    await wait_until(async () => (await download_rows()).length === 1, 'the offered row');
    await driver.findElement(By.css('#files a')).click();

    const saved = path.join(browser_home.folder, name);
    await wait_until(
      () => fs.existsSync(saved) && fs.statSync(saved).size === bytes.length,
      `${saved} with ${bytes.length} bytes`,
      15000,
    );
    assert.ok(fs.readFileSync(saved).equals(bytes));
    fs.rmSync(saved);
  });

  test('three files chosen together are sent one after another in the order chosen', test_limits, async () => {
    const chosen = ['first.bin', 'second.bin', 'third.bin'].map((name, index) => {
      const bytes = file_bytes((index + 1) * 1024 * 1024, index + 20);
      return { name, bytes, file: offered_file(name, bytes) };
    });
    await open_phone();
    await in_page(note_recorder);
    const watcher = watch_folder(fixture.received);
    await watcher.ready;
    await driver.findElement(By.id('pick')).sendKeys(chosen.map((entry) => entry.file).join('\n'));
    await wait_until(
      () => in_page(() => document.querySelectorAll('#sending li.ok, #sending li.bad').length === 3),
      'three finished uploads',
      30000,
    );
    const looks = await watcher.stop();

    const notes = await in_page(() => window.upload_notes);
    assert.deepEqual(
      notes.map((row) => [row.name, row.notes[0], row.notes.at(-1)]),
      [
        ['third.bin', texts.waiting, 'Sent · 3.0 MB'],
        ['second.bin', texts.waiting, 'Sent · 2.0 MB'],
        ['first.bin', texts.waiting, 'Sent · 1.0 MB'],
      ],
    );
    const status = await fixture.harness.status();
    assert.deepEqual(
      status.received.map((file) => file.name),
      ['third.bin', 'second.bin', 'first.bin'],
    );
    assert.ok(looks.every((look) => look.parts.length <= 1), 'two part files existed at once');
    for (const entry of chosen) assert.ok(fs.readFileSync(path.join(fixture.received, entry.name)).equals(entry.bytes));
  });

  test('after a new code the page says the code is old and keeps its list', test_limits, async () => {
    await fixture.harness.offer(offered_file('report.pdf', 'pdf'));
    await open_phone();
    await wait_until(async () => (await download_rows()).length === 1, 'the offered row');
    await fixture.harness.new_code();
    await wait_until(async () => (await state()) === texts.old_code, 'the old-code text');
    assert.deepEqual(await download_rows(), [['report.pdf', '3 B · Download']]);
  });

  test('texts: sent from the box, shown as safe cards, copied on a page without the clipboard', test_limits, async () => {
    for (const text of text_steps.computer_texts) await fixture.harness.send_text(text);
    await open_phone();
    for (const sent of text_steps.phone_texts) {
      // The driver types what a keyboard can; the emoji and line breaks are put in directly.
      if (/^[\x20-\x7e]*$/.test(sent)) await driver.findElement(By.id('text')).sendKeys(sent);
      else await in_page((value) => (document.getElementById('text').value = value), sent);
      await driver.findElement(By.id('send-text')).click();
      await wait_until(async () => (await fixture.harness.texts()).length > 0 && (await fixture.harness.texts())[0].text === sent, sent);
      await wait_until(() => in_page(() => document.getElementById('text').value === ''), 'the box emptied');
    }
    await wait_until(
      () => in_page((count) => document.querySelectorAll('#texts li').length === count, text_steps.computer_texts.length),
      'the cards',
    );
    await text_steps.check_cards(await in_page(text_steps.read_cards));

    // As on a plain-HTTP page, where the clipboard interface is missing.
    await in_page(() => {
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
    });
    await driver.findElement(By.css('#texts li button')).click();
    await wait_until(() => in_page(() => document.querySelector('#texts li button').textContent === 'Copied'), 'Copied');
  });

  test('a 40 MB upload cut twice goes on by itself and arrives whole, once', test_limits, async () => {
    const prepared = await flow.prepare_cut_twice(fixture);
    proxy = prepared.proxy;
    await open_phone(prepared.link);
    await in_page(note_recorder);
    await in_page(body_recorder);
    const started = Date.now();
    await driver.findElement(By.id('pick')).sendKeys(prepared.file);
    await wait_until(
      () => in_page(() => /^Sent · /.test(document.querySelector('#sending li small')?.textContent ?? '')),
      'the upload sent',
      120000,
    );
    const [row] = await in_page(() => window.upload_notes);
    const bodies = await in_page(() => window.upload_bodies);
    await flow.check_cut_twice(fixture, prepared, { engine: 'WebKit', notes: row.notes, bodies, started });
  });
});
