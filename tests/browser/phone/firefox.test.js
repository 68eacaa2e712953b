// The upload that loses its connection twice, in Firefox: it goes on by
// itself from what the computer holds and arrives whole, once.
'use strict';
const { test, describe, before, after, afterEach } = require('node:test');
const { use_harness } = require('./harness.js');
const { texts, note_recorder, body_recorder, test_limits } = require('./phone_page.js');
const { launch_firefox, phone_page } = require('./firefox.js');
const flow = require('./resume_flow.js');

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
