// The upload that loses its connection twice, in Firefox: it goes on by
// itself from what the computer holds and arrives whole, once.
'use strict';
const { test, describe, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { use_harness } = require('./harness.js');
const { texts, note_recorder, body_recorder, test_limits } = require('./phone_page.js');
const { launch_firefox, phone_page } = require('./firefox.js');
const flow = require('./resume_flow.js');
const text_steps = require('./text_steps.js');

const wait_ms = 120000;
let browser;
let page;
let proxy;

before(async () => {
  browser = await launch_firefox();
});
after(async () => {
  await browser?.close();
});
const fixture = use_harness({
  before_stop: async () => {
    await page?.close();
    page = undefined;
  },
});
afterEach(async () => {
  await proxy?.close();
  proxy = undefined;
});

describe('Firefox', () => {
  test('texts: sent from the box, shown as safe cards, copied on a page without the clipboard', test_limits, async () => {
    for (const text of text_steps.computer_texts) await fixture.harness.send_text(text);
    page = await phone_page(browser);
    await page.goto(fixture.harness.link);
    await page.waitForFunction((text) => document.getElementById('state').textContent === text, {}, texts.connected);
    for (const sent of text_steps.phone_texts) {
      await page.type('#text', sent);
      await page.click('#send-text');
      await page.waitForFunction(() => document.getElementById('text').value === '', { polling: 50 });
      assert.equal((await fixture.harness.texts())[0].text, sent);
    }
    await page.waitForFunction(
      (count) => document.querySelectorAll('#texts li').length === count,
      { polling: 50 },
      text_steps.computer_texts.length,
    );
    await text_steps.check_cards(await page.evaluate(text_steps.read_cards));

    // As on a plain-HTTP page, where the clipboard interface is missing.
    await page.evaluate(() => {
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
    });
    await page.click('#texts li button');
    await page.waitForFunction(() => document.querySelector('#texts li button').textContent === 'Copied', {
      polling: 50,
    });
  });

  test('a 40 MB upload cut twice goes on by itself and arrives whole, once', test_limits, async () => {
    const prepared = await flow.prepare_cut_twice(fixture);
    proxy = prepared.proxy;
    page = await phone_page(browser);
    await page.goto(prepared.link);
    await page.waitForFunction((text) => document.getElementById('state').textContent === text, {}, texts.connected);
    await page.evaluate(note_recorder);
    await page.evaluate(body_recorder);
    const started = Date.now();
    const pick = await page.$('#pick');
    await pick.uploadFile(prepared.file);
    await page.waitForFunction(
      () => /^Sent · /.test(document.querySelector('#sending li small')?.textContent ?? ''),
      { timeout: wait_ms, polling: 100 },
    );
    const [row] = await page.evaluate(() => window.upload_notes);
    const bodies = await page.evaluate(() => window.upload_bodies);
    await flow.check_cut_twice(fixture, prepared, { engine: 'Firefox', notes: row.notes, bodies, started });
  });
});
