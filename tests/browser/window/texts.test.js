// Texts in the window page, against the stand-in bridge: the texts from the
// phone with "Copy", "Open" and "Show all", the "Send text" box with "Paste",
// the texts offered to the phone with "Remove", and hostile texts that must
// not break the page.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const { artifactsFolder, snapshotWith, useWindowPages } = require('./window_page');

const windowPages = useWindowPages();

const text = (id, preview, { cut = false, link = false } = {}) => ({ id, preview, cut, link });

// What one list of texts shows: each row's text and its buttons.
function rows(page, id) {
  return page.$$eval(`#${id} li`, (items) =>
    items.map((item) => ({
      text: item.querySelector('span').textContent,
      buttons: [...item.querySelectorAll('button')].map((button) => button.textContent),
    })),
  );
}

const commandsOf = async (w) => (await w.calls()).filter((call) => call.name !== 'status');

describe('texts in the window', () => {
  test('texts from the phone: newest first, "Open" only for one whole link, nothing done by itself', async () => {
    const w = await windowPages.open(
      snapshotWith({
        received: [{ id: 0, name: 'photo.jpg', size: 2048 }],
        texts_received: [
          text(3, 'https://example.org/a?b=1', { link: true }),
          text(2, 'line one\nline two\nline three', { cut: true }),
          text(1, 'see https://example.org and <b>bold</b>'),
        ],
      }),
    );
    assert.deepEqual(await rows(w.page, 'received-texts'), [
      { text: 'https://example.org/a?b=1', buttons: ['Copy', 'Open'] },
      { text: 'line one\nline two\nline three', buttons: ['Show all', 'Copy'] },
      { text: 'see https://example.org and <b>bold</b>', buttons: ['Copy'] },
    ]);
    assert.equal(await w.page.locator('#received-texts b, #received-texts a').count(), 0, 'text, never markup');
    assert.equal(await w.page.locator('#received-empty').isHidden(), true);
    await w.nextPoll();
    assert.deepEqual(await commandsOf(w), [], 'nothing is copied or opened by itself');

    await w.page.click('#received-texts li:nth-child(1) button:text("Open")');
    await w.page.click('#received-texts li:nth-child(3) button:text("Copy")');
    await w.bridge(() => {
      window.testBridge.answers.whole_text = 'line one\nline two\nline three\nline four';
    });
    await w.page.click('#received-texts li:nth-child(2) button:text("Show all")');
    await w.until(() => document.querySelector('#received-texts li:nth-child(2) span').textContent.endsWith('four'));
    assert.deepEqual(await commandsOf(w), [
      { name: 'open_text_link', args: { id: 3 } },
      { name: 'copy_text', args: { id: 1 } },
      { name: 'whole_text', args: { id: 2 } },
    ]);
    // The whole text stays while the list is redrawn for a newer one.
    const newer = text(4, 'newest');
    await w.setSnapshot(
      snapshotWith({
        received: [{ id: 0, name: 'photo.jpg', size: 2048 }],
        texts_received: [newer, ...(await w.bridge(() => window.testBridge.snapshot.texts_received))],
      }),
    );
    await w.nextPoll();
    const after = await rows(w.page, 'received-texts');
    assert.deepEqual(after[0], { text: 'newest', buttons: ['Copy'] });
    assert.deepEqual(after[2], { text: 'line one\nline two\nline three\nline four', buttons: ['Copy'] });
  });

  test('"Paste" fills the box, "Send text" sends it and empties it, "Remove" takes a text back', async () => {
    const w = await windowPages.open(snapshotWith());
    await w.bridge(() => {
      window.testBridge.answers.paste_text = 'pasted 😀\nsecond line';
    });
    assert.equal(await w.page.locator('#text-form').isHidden(), true, 'the box opens when asked for');
    await w.page.click('#write-text');
    await w.until(() => document.activeElement === document.getElementById('text'));
    await w.page.fill('#text', 'Before: ');
    await w.page.click('#paste');
    await w.until(() => document.getElementById('text').value === 'Before: pasted 😀\nsecond line');
    await w.page.click('#send-text');
    await w.until(() => document.getElementById('text').value === '');
    assert.deepEqual(await commandsOf(w), [
      { name: 'paste_text', args: {} },
      { name: 'send_text', args: { text: 'Before: pasted 😀\nsecond line' } },
    ]);

    await w.setSnapshot(snapshotWith({ texts_sent: [text(7, 'Before: pasted 😀\nsecond line')] }));
    await w.nextPoll();
    assert.deepEqual(await rows(w.page, 'sent-texts'), [
      { text: 'Before: pasted 😀\nsecond line', buttons: ['Remove'] },
    ]);
    await w.page.click('#sent-texts button');
    assert.deepEqual((await commandsOf(w)).at(-1), { name: 'remove_text', args: { id: 7 } });

    // A refusal is shown as it is, and the box keeps the text.
    await w.bridge(() => {
      window.testBridge.failures.send_text = { text: 'Type or paste a text first.', asError: true };
    });
    await w.page.fill('#text', '');
    await w.page.click('#send-text');
    await w.until(() => document.getElementById('warn').textContent === 'Type or paste a text first.');
  });

  test('hostile texts stay inside their rows and the page keeps its shape', async () => {
    const long = 'W'.repeat(4000);
    const w = await windowPages.open(
      snapshotWith({
        texts_received: [
          text(2, '\u202eevil.exe \u0007\u001b[31m ' + long, { cut: true }),
          text(1, '\u2067https://example.org\u2069 <script>alert(1)</script>'),
        ],
        texts_sent: [text(5, '\u202e' + long, { cut: true })],
      }),
    );
    const shape = await w.page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      view: document.documentElement.clientWidth,
      rows: [...document.querySelectorAll('.texts li')].map((item) => {
        const box = item.getBoundingClientRect();
        const span = item.querySelector('span');
        return {
          inside: box.right <= document.documentElement.clientWidth + 0.5,
          isolated: getComputedStyle(span).unicodeBidi,
          buttons_inside: [...item.querySelectorAll('button')].every(
            (button) => button.getBoundingClientRect().right <= box.right + 0.5,
          ),
        };
      }),
      scripts: document.querySelectorAll('script').length,
    }));
    assert.ok(shape.width <= shape.view, `the page scrolls sideways: ${shape.width} > ${shape.view}`);
    assert.equal(shape.scripts, 2);
    for (const row of shape.rows) assert.deepEqual(row, { inside: true, isolated: 'isolate', buttons_inside: true });
    await w.page.screenshot({ path: path.join(artifactsFolder, 'window-texts-hostile.png') });
  });
});
