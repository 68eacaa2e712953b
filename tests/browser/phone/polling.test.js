// The list poll: every three seconds while the page is visible, never while
// hidden, and once at once when it shows again. A visibility shim and a fake
// clock stand in for a phone that switches apps.
'use strict';
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const page_steps = require('./phone_page.js');
const { test_limits, texts, wait_for_state, visibility_shim } = page_steps;

const poll_ms = 3000;
// How long in real time to wait for a request that should not come.
const quiet_ms = 500;
const fixture = page_steps.use_phone_page({ once: true });

describe('polling', () => {
  test('polls every three seconds only while visible, and at once when shown again', test_limits, async () => {
    const context = await page_steps.phoneContext(fixture.browser);
    try {
      await context.addInitScript(visibility_shim);
      const page = await context.newPage();
      const polls = [];
      page.on('request', (request) => {
        if (/\/list(\?texts_after=\d+)?$/.test(request.url())) polls.push(request);
      });
      const until_polls = (count) =>
        assert.doesNotReject(async () => {
          const deadline = Date.now() + 10000;
          while (polls.length < count && Date.now() < deadline) await new Promise((done) => setTimeout(done, 20));
          assert.equal(polls.length, count);
        });
      const still_polls = async (count) => {
        await new Promise((done) => setTimeout(done, quiet_ms));
        assert.equal(polls.length, count);
      };

      await page_steps.install_paused_clock(page);
      await page.goto(fixture.harness.link);
      await wait_for_state(page, texts.connected);
      await still_polls(1); // the poll at load, nothing more before the first tick

      await page.clock.runFor(3 * poll_ms);
      await until_polls(4);
      await still_polls(4);

      await page.evaluate(() => window.set_page_hidden(true));
      await page.clock.runFor(3 * poll_ms);
      await still_polls(4);

      await page.evaluate(() => window.set_page_hidden(false));
      await until_polls(5);
      await still_polls(5);

      // And the ticks carry on as before.
      await page.clock.runFor(poll_ms);
      await until_polls(6);
      assert.ok(polls.every((request) => request.method() === 'GET'));
    } finally {
      await context.close();
    }
  });
});
