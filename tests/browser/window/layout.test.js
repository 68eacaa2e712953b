// The window page at the window's own size, 820 x 600: screenshots kept as
// test artifacts for a person to look at, and the layout facts that keep it
// calm (nothing overflows the window, a warning or a long name moves nothing).
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { artifactsFolder, snapshotWith, useWindowPages } = require('./window_page');

const LINK = 'http://192.168.1.20:52626/3f9a0c51e27b84d6a1c0f5e9b2d47a86/';

const windowPages = useWindowPages();

const file = (id, name, size) => ({ id, name, size });

const busySnapshot = snapshotWith({
  link: LINK,
  connected: true,
  folder: '/home/anna/Downloads/Sorvik',
  offered: [file(1, 'Holiday slides.pdf', 4404019), file(4, 'song.flac', 31457280)],
  received: [file(0, 'IMG_2041.jpg', 3250585), file(1, 'Voice memo 12.m4a', 912384)],
});

// Boxes of the parts that must not move or overflow.
function measure() {
  const box = (selector) => {
    const rect = document.querySelector(selector).getBoundingClientRect();
    return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  };
  const root = document.documentElement;
  return {
    page: { width: root.scrollWidth, height: root.scrollHeight },
    aside: box('aside'),
    main: box('main'),
    received: box('#received'),
    warn: box('#warn'),
    link: box('#link'),
    logo: { ...box('.brand img'), natural: document.querySelector('.brand img').naturalWidth },
  };
}

test('the busy window at 820 x 600: screenshot, no overflow, the warning line at the bottom', async () => {
  const windowPage = await windowPages.open(busySnapshot);
  const { page } = windowPage;
  const quiet = await windowPage.bridge(measure);
  assert.deepEqual(quiet.page, { width: 820, height: 600 });
  assert.equal(quiet.aside.width, 300);
  assert.equal(quiet.main.width, 520);
  assert.deepEqual([quiet.logo.width, quiet.logo.height, quiet.logo.natural], [40, 40, 192]);
  // The link wraps inside the sidebar instead of widening it.
  assert.ok(quiet.link.width <= 300 - 2 * 22, `link is ${quiet.link.width} wide`);
  // The warning line sits at the bottom of the main area, inside its padding.
  assert.equal(quiet.warn.y + quiet.warn.height, quiet.main.height - 24);

  // A warning appears: nothing above it moves.
  await windowPage.bridge(() => window.testBridge.handlers.skipped(1));
  const warned = await windowPage.bridge(measure);
  assert.deepEqual(warned.received, quiet.received);
  // A long warning wraps upwards into the free space; its bottom stays.
  assert.equal(warned.warn.y + warned.warn.height, quiet.warn.y + quiet.warn.height);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: path.join(artifactsFolder, 'page-820x600.png') });
});

test('many files and very long names scroll inside the lists, never the window', async () => {
  const longName = `${'very-long-file-name-'.repeat(12)}.zip`;
  const offered = Array.from({ length: 12 }, (_, index) => file(index + 1, index === 0 ? longName : `file ${index}.txt`, index * 1000));
  const folder = `/home/${'deep/'.repeat(40)}Sorvik`;
  const windowPage = await windowPages.open(snapshotWith({ offered, received: [file(0, longName, 1)], folder }));
  const layout = await windowPage.bridge(() => {
    const list = document.getElementById('offered');
    const firstRow = list.querySelector('li').getBoundingClientRect();
    return {
      page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      list: [list.clientHeight, list.scrollHeight > list.clientHeight],
      row: firstRow.right <= list.getBoundingClientRect().right,
      size: list.querySelector('li small').getBoundingClientRect().height,
    };
  });
  assert.deepEqual(layout.page, [820, 600]);
  assert.ok(layout.list[0] <= 202 && layout.list[1], `offered list ${layout.list}`);
  assert.equal(layout.row, true);
  await windowPage.page.screenshot({ path: path.join(artifactsFolder, 'page-many-files.png') });
});

test('offline and dragging: screenshot for a person to look at', async () => {
  const windowPage = await windowPages.open(snapshotWith({ link: null }));
  await windowPage.bridge(() => window.testBridge.handlers.dragging(true));
  await windowPage.page.mouse.move(0, 0);
  await windowPage.page.screenshot({ path: path.join(artifactsFolder, 'page-offline-dragging.png') });
  assert.deepEqual(await windowPage.bridge(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]), [820, 600]);
});
