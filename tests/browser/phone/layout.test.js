// The page on small screens and from the keyboard, and a screenshot of it at
// phone size with an upload under way, kept for a person to look at.
'use strict';
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { CuttingProxy } = require('./cutting_proxy.js');
const page_steps = require('./phone_page.js');
const { test_limits, texts, open_phone, file_bytes, artifact } = page_steps;

// Each test opens its own context at the size it checks.
const fixture = page_steps.use_phone_page();

const offer_files = (entries) => page_steps.offer_sized_files(fixture, entries);

// Leaves the page with one sent row and one failed row (with its retry button).
async function sent_and_failed_rows(page, long_name) {
  await page.setInputFiles('#pick', { name: 'sent.txt', mimeType: 'text/plain', buffer: Buffer.from('ok') });
  await page_steps.wait_for_finished_uploads(page, 1);
  const blocker = path.join(fixture.folder, 'blocker');
  fs.writeFileSync(blocker, '');
  await fixture.harness.set_folder(path.join(blocker, 'inbox'));
  await page.setInputFiles('#pick', { name: long_name, mimeType: 'text/plain', buffer: Buffer.from('no') });
  await page_steps.wait_for_finished_uploads(page, 2);
  await fixture.harness.set_folder(fixture.received);
}

describe('layout and keyboard', () => {
  test('at 320 pixels wide nothing scrolls sideways, long names included', test_limits, async () => {
    const long_name = 'IMG_' + '0123456789'.repeat(12) + '.jpeg';
    await offer_files([
      [long_name, 5 * 1024 * 1024],
      ['Quarterly report with a rather long title for a small screen.pdf', 2048],
      ['a.txt', 1],
    ]);
    const context = await page_steps.phoneContext(fixture.browser, {
      viewport: { width: 320, height: 568 },
      screen: { width: 320, height: 568 },
    });
    try {
      const page = await open_phone(context, fixture.harness.link);
      await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 3);
      await sent_and_failed_rows(page, 'upload_' + 'x'.repeat(150) + '.bin');

      const widths = await page.evaluate(() => {
        const right_edges = [...document.querySelectorAll('body *')].map((node) => node.getBoundingClientRect().right);
        return {
          viewport: window.innerWidth,
          scroll: document.documentElement.scrollWidth,
          widest: Math.max(...right_edges),
        };
      });
      assert.equal(widths.viewport, 320);
      assert.ok(widths.scroll <= 320, `page is ${widths.scroll} px wide`);
      assert.ok(widths.widest <= 320 - 16 + 0.5, `something reaches ${widths.widest} px`);
      await page.screenshot({ path: artifact('phone-page-320.png'), fullPage: true });

      // Tap targets keep their height on a small screen.
      const heights = await page.evaluate(() => ({
        pick: document.querySelector('.pick').getBoundingClientRect().height,
        links: [...document.querySelectorAll('#files a')].map((link) => link.getBoundingClientRect().height),
        retry: document.querySelector('#sending button').getBoundingClientRect().height,
        input: document.getElementById('pick').getBoundingClientRect(),
        label: document.querySelector('.pick').getBoundingClientRect(),
      }));
      assert.ok(heights.pick >= 56);
      assert.ok(heights.links.every((height) => height >= 56), `${heights.links}`);
      assert.ok(heights.retry >= 44);
      // The invisible input covers the whole pill, so a tap anywhere on it opens the chooser.
      for (const side of ['left', 'top', 'right', 'bottom']) assert.equal(heights.input[side], heights.label[side]);
    } finally {
      await context.close();
    }
  });

  test('every control is reached by Tab, shows a focus ring and works from the keyboard', test_limits, async () => {
    await offer_files([
      ['one.txt', 3],
      ['two.txt', 4],
    ]);
    const context = await page_steps.phoneContext(fixture.browser, { hasTouch: false, isMobile: false });
    try {
      const page = await open_phone(context, fixture.harness.link);
      await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 2);
      await sent_and_failed_rows(page, 'retry-me.txt');

      const ring = () =>
        page.evaluate(() => {
          const focused = document.activeElement;
          // The file input is invisible: its pill carries the ring.
          const shows = focused.id.startsWith('pick') ? focused.closest('.pick') : focused;
          const style = getComputedStyle(shows);
          return {
            what: focused.id || focused.getAttribute('aria-label') || focused.textContent,
            outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineOffset}`,
            color: style.outlineColor,
          };
        });
      const order = [];
      for (let step = 0; step < 10; step++) {
        await page.keyboard.press('Tab');
        order.push(await ring());
      }
      assert.deepEqual(
        order.map((entry) => entry.what),
        [
          'pick',
          'pick-folder',
          texts.retry,
          'text',
          'send-text',
          'download-all',
          'Select one.txt',
          'one.txt3 B · Download',
          'Select two.txt',
          'two.txt4 B · Download',
        ],
      );
      for (const entry of order) {
        assert.equal(entry.outline, 'solid 2px 3px', entry.what);
        assert.equal(entry.color, 'rgb(245, 241, 234)', entry.what);
      }

      // Enter on a download row downloads it.
      const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
      assert.equal(download.suggestedFilename(), 'two.txt');

      // Enter on "Try again" sends the file again.
      await page.getByRole('button', { name: texts.retry }).focus();
      await page.keyboard.press('Enter');
      await page_steps.wait_for(page, () => document.querySelectorAll('#sending li.ok').length === 2);
      assert.equal(await page.locator('#sending button').count(), 0);

      // Space on the focused chooser opens the file chooser. Headless Chromium
      // now and then drops that key on a loaded machine: press again, at most
      // three times.
      let chooser;
      for (let attempt = 0; attempt < 3 && !chooser; attempt++) {
        await page.locator('#pick').focus();
        [chooser] = await Promise.all([
          page.waitForEvent('filechooser', { timeout: 5000 }).catch(() => undefined),
          page.keyboard.press('Space'),
        ]);
      }
      assert.ok(chooser, 'Space on the focused chooser never opened the file chooser');
      assert.equal(chooser.isMultiple(), true);
    } finally {
      await context.close();
    }
  });

  test('screenshot at phone size with files listed and an upload under way', test_limits, async () => {
    await offer_files([
      ['Holiday photos 2024.zip', 734 * 1024 * 1024],
      ['Boarding pass.pdf', 183 * 1024],
      ['notes.txt', 1536],
    ]);
    const context = await page_steps.phoneContext(fixture.browser);
    // A Wi-Fi that stops carrying anything in the video's second piece, with
    // the page's clock standing still so the page never gives it up: the
    // upload is caught half-way on any machine, however loaded.
    const proxy = await CuttingProxy.start(new URL(fixture.harness.link).port);
    const video = path.join(fixture.folder, 'VID_20240611_183002.mp4');
    fs.writeFileSync(video, file_bytes(40 * 1000 * 1000, 5));
    try {
      const page = await page_steps.open_phone_with_paused_clock(context, proxy.link(fixture.harness.link));
      await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 3);
      await page.setInputFiles('#pick', { name: 'IMG_2291.HEIC', mimeType: 'image/heic', buffer: file_bytes(2500) });
      await page_steps.wait_for_finished_uploads(page, 1);
      proxy.stall_at(20 * 1000 * 1000);
      await page.setInputFiles('#pick', video);
      await proxy.wait_for_stall();
      // Far enough along for the bar to show, well before the end.
      await page_steps.wait_for(
        page,
        () => {
          const percent = parseInt(document.querySelector('#sending small').textContent, 10);
          return percent >= 30 && percent < 90;
        },
        undefined,
        { timeout: 30000 },
      );

      const shot = artifact('phone-page-uploading.png');
      await page.screenshot({ path: shot, fullPage: true });
      assert.ok(fs.statSync(shot).size > 10000);
    } finally {
      await context.close();
      await proxy.close();
    }
  });
});
