// Texts on the phone page: the "Send text" box, the cards of the computer's
// texts with their links, and "Copy" on a plain-HTTP page, where the
// clipboard interface is missing.
'use strict';
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchChromium } = require('../support/chromium.js');
const page_steps = require('./phone_page.js');
const { test_limits, texts, open_phone, wait_for } = page_steps;
const text_steps = require('./text_steps.js');

const fixture = page_steps.use_phone_page({ context: true });

// A host name that is not loopback: Chromium sends it to 127.0.0.1 but treats
// the page as a plain-HTTP page on the network, as a phone sees it.
const lan_host = 'sorvik-computer.test';
let lan_browser;
before(async () => {
  lan_browser = await launchChromium([`--host-resolver-rules=MAP ${lan_host} 127.0.0.1`]);
});
after(async () => {
  await lan_browser?.close();
});

describe('texts', () => {
  test('a text typed on the phone reaches the computer, once, and the box empties', test_limits, async () => {
    const page = await open_phone(fixture.context, fixture.harness.link);
    for (const sent of text_steps.phone_texts) {
      await page.fill('#text', sent);
      await page.click('#send-text');
      await wait_for(page, (expected) => document.getElementById('text-note').textContent === expected, texts.text_sent);
      assert.equal(await page.inputValue('#text'), '');
      await page.evaluate(() => {
        document.getElementById('text-note').textContent = '';
      });
    }
    assert.deepEqual(
      (await fixture.harness.texts()).map((entry) => entry.text),
      [...text_steps.phone_texts].reverse(),
    );

    // An empty box sends nothing; one above the limit is refused and kept.
    await page.click('#send-text');
    const too_long = 'x'.repeat(1024 * 1024 + 1);
    await page.fill('#text', too_long);
    await page.click('#send-text');
    await wait_for(page, (expected) => document.getElementById('text-note').textContent === expected, texts.text_too_long);
    assert.equal((await page.inputValue('#text')).length, too_long.length);
    assert.equal((await fixture.harness.texts()).length, text_steps.phone_texts.length);

    await fixture.harness.new_code();
    await page.fill('#text', 'after the new code');
    await page.click('#send-text');
    await wait_for(page, (expected) => document.getElementById('text-note').textContent === expected, texts.upload_old_code);
  });

  test('the computer\'s texts are cards above the files, their links safe to tap', test_limits, async () => {
    const ids = [];
    for (const text of text_steps.computer_texts) ids.push(await fixture.harness.send_text(text));
    const page = await open_phone(fixture.context, fixture.harness.link);
    const problems = page_steps.watch_problems(page);
    await wait_for(page, (count) => document.querySelectorAll('#texts li').length === count, ids.length);
    await text_steps.check_cards(await page.evaluate(text_steps.read_cards));
    assert.deepEqual(problems, []);

    // Nothing is redrawn while nothing changes; "Remove" on the computer takes one back.
    await page.evaluate(() => {
      document.querySelector('#texts li').dataset.kept = 'yes';
    });
    await new Promise((resolve) => setTimeout(resolve, 3500));
    assert.equal(await page.evaluate(() => document.querySelector('#texts li').dataset.kept), 'yes');
    await fixture.harness.remove_text(ids.at(-1));
    await wait_for(page, (count) => document.querySelectorAll('#texts li').length === count, ids.length - 1);
    // A text sent after the page loaded comes with a later poll, on top.
    await fixture.harness.send_text('Later: 42');
    await wait_for(page, (count) => document.querySelectorAll('#texts li').length === count, ids.length);
    assert.equal(await page.evaluate(() => document.querySelector('#texts .text-body').textContent), 'Later: 42');
  });

  test('"Copy" on a plain-HTTP page puts the text on the clipboard and says "Copied"', test_limits, async () => {
    const text = 'Wi-Fi code: 7Hq-29x!\nsecond line';
    await fixture.harness.send_text(text);
    const context = await page_steps.phoneContext(lan_browser);
    try {
      const lan_link = new URL(fixture.harness.link);
      lan_link.hostname = lan_host;
      const page = await open_phone(context, lan_link.href);
      assert.deepEqual(await page.evaluate(() => [window.isSecureContext, 'clipboard' in navigator]), [false, false]);
      await wait_for(page, () => document.querySelectorAll('#texts li').length === 1);
      await page.click('#texts li button');
      await wait_for(page, (copied) => document.querySelector('#texts li button').textContent === copied, texts.copied);

      // Read back on a page that may use the clipboard, in the same browser.
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fixture.harness.link });
      const reader = await context.newPage();
      await reader.goto(fixture.harness.link);
      assert.equal(await reader.evaluate(() => navigator.clipboard.readText()), text);
      // The button offers "Copy" again after a moment.
      await wait_for(page, (copy) => document.querySelector('#texts li button').textContent === copy, texts.copy);
    } finally {
      await context.close();
    }
  });
});
