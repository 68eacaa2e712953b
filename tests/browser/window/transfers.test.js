// Transfers under way and the phones seen, in the window page against the
// stand-in bridge: each row's texts and bar, "Paused" for a kept upload, a
// hostile device label shown as text only, and a poll that brings the same
// snapshot touching nothing.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const { artifactsFolder, snapshotWith, useWindowPages } = require('./window_page');

const windowPages = useWindowPages();

const transfer = (id, direction, name, bytes, size, { speed = 0, paused = false, idle = 0 } = {}) => ({
  id,
  direction,
  name,
  bytes,
  size,
  speed,
  paused,
  idle,
});

// Each row of a list: the texts of its name and progress, and its bar's width.
function rows(page, id) {
  return page.$$eval(`#${id} li`, (items) =>
    items.map((item) => ({
      texts: [...item.querySelectorAll(':scope > span, :scope > small')].map((child) => child.textContent),
      bar: item.querySelector('.bar > span')?.style.width ?? null,
    })),
  );
}

describe('transfers and phones in the window', () => {
  test('uploads under "Received", downloads under "Send", paused ones with how long ago they moved', async () => {
    const w = await windowPages.open(
      snapshotWith({
        transfers: [
          transfer(1, 'upload', 'Trip/Day 1/clip.mp4', 3 * 1048576, 12 * 1048576, { speed: 1572864 }),
          transfer(2, 'download', 'Sorvik.zip', 512, 2048, { speed: 100 }),
          transfer(3, 'upload', 'later.mov', 1000, 2048, { paused: true, idle: 120 }),
          transfer(4, 'upload', 'empty.txt', 0, 0, { paused: true }),
        ],
      }),
    );
    assert.deepEqual(await rows(w.page, 'arriving'), [
      { texts: ['Trip/Day 1/clip.mp4', '25% · 3.0 MB of 12 MB · 1.5 MB/s'], bar: '25%' },
      { texts: ['later.mov', '48% · 1000 B of 2.0 KB · Paused, moved 2 min ago'], bar: '48%' },
      { texts: ['empty.txt', '100% · 0 B of 0 B · Paused, moved just now'], bar: '100%' },
    ]);
    assert.deepEqual(await rows(w.page, 'sending'), [
      { texts: ['Sorvik.zip', '25% · 512 B of 2.0 KB · 100 B/s'], bar: '25%' },
    ]);
    assert.equal(await w.page.$eval('#received-empty', (note) => note.hidden), true, '"Nothing yet." goes');
    // The lists sit in their sections.
    assert.equal(await w.page.$eval('#arriving', (list) => list.closest('section').querySelector('h2').textContent),
      'Received from the phone');
    assert.equal(await w.page.$eval('#sending', (list) => list.closest('section').querySelector('h2').textContent),
      'Send to the phone');
    await w.page.screenshot({ path: path.join(artifactsFolder, 'window-transfers.png') });

    // Ended: the rows go.
    await w.setSnapshot(snapshotWith({ received: [{ id: 0, name: 'Trip/Day 1/clip.mp4', size: 12 * 1048576 }] }));
    await w.nextPoll();
    assert.deepEqual(await rows(w.page, 'arriving'), []);
    assert.deepEqual(await rows(w.page, 'sending'), []);

    // A download alone is nothing received.
    await w.setSnapshot(snapshotWith({ transfers: [transfer(5, 'download', 'a.txt', 1, 2)] }));
    await w.nextPoll();
    assert.equal(await w.page.$eval('#received-empty', (note) => note.hidden), false);
  });

  test('phones by label and address; a hostile label stays text; an unchanged poll touches nothing', async () => {
    const hostile = '<img src=x onerror="window.pwned=1">';
    const snapshot = snapshotWith({
      phones: [
        { address: '192.168.1.31', label: 'iPhone · Safari', seen: 0 },
        { address: '192.168.1.32', label: hostile, seen: 30 },
      ],
      transfers: [transfer(1, 'upload', '<b>x</b>.jpg', 10, 100, { speed: 5 })],
    });
    const w = await windowPages.open(snapshot);
    assert.deepEqual(await rows(w.page, 'phones'), [
      { texts: ['iPhone · Safari', '192.168.1.31 · just now'], bar: null },
      { texts: [hostile, '192.168.1.32 · 30 s ago'], bar: null },
    ]);
    assert.equal(await w.page.evaluate(() => document.querySelectorAll('img').length), 1, 'only the logo');
    assert.equal(await w.page.evaluate(() => window.pwned), undefined);

    await w.page.evaluate(() => {
      window.mutations = 0;
      new MutationObserver((records) => {
        window.mutations += records.length;
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await w.nextPoll();
    await w.nextPoll();
    assert.equal(await w.page.evaluate(() => window.mutations), 0);

    // A phone that stops polling leaves the snapshot and the page.
    await w.setSnapshot({ ...snapshot, phones: snapshot.phones.slice(0, 1) });
    await w.nextPoll();
    assert.deepEqual((await rows(w.page, 'phones')).map((row) => row.texts[0]), ['iPhone · Safari']);
  });
});
