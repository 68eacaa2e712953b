// The QR code on the window page: symbol size, the cell and margin rule, the
// colours, and what a real reader (zbarimg) gets back from the canvas.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const { artifactsFolder, snapshotWith, useWindowPages } = require('./window_page');

const CODE = '0123456789abcdef0123456789abcdef';
const SHORT_LINK = `http://10.0.0.1:52626/${CODE}/`;
const LONG_LINK = `http://192.168.100.100:52626/${CODE}/`;
const LIGHT = [245, 241, 234];
const DARK = [23, 23, 23];

const windowPages = useWindowPages();

// Compares every canvas pixel with what the last encoder says it should be,
// given a cell size and a margin: returns the module count and the mismatches.
function checkDrawing({ cell, margin, light, dark }) {
  const code = window.testBridge.codes.at(-1);
  const count = code.getModuleCount();
  const canvas = document.getElementById('qr');
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let mismatches = 0;
  for (let y = 0; y < canvas.height; y += 1) {
    for (let x = 0; x < canvas.width; x += 1) {
      const row = Math.floor((y - margin) / cell);
      const column = Math.floor((x - margin) / cell);
      const inside = y >= margin && x >= margin && row < count && column < count;
      const expected = inside && code.isDark(row, column) ? dark : light;
      const at = (y * canvas.width + x) * 4;
      if (pixels[at] !== expected[0] || pixels[at + 1] !== expected[1] || pixels[at + 2] !== expected[2] || pixels[at + 3] !== 255) {
        mismatches += 1;
      }
    }
  }
  return { count, mismatches };
}

// Screenshots the canvas and reads it back with zbarimg.
async function decode(page, name) {
  const file = path.join(artifactsFolder, `${name}.png`);
  await page.locator('#qr').screenshot({ path: file });
  return execFileSync('zbarimg', ['-q', '--raw', '--nodbus', file], { encoding: 'utf8', timeout: 30000 }).replace(/\n$/, '');
}

test('links of 55 and 62 characters give 33 modules, cell 4, margin 34, and decode to the link', async () => {
  for (const [name, link] of [['qr-55', SHORT_LINK], ['qr-62', LONG_LINK]]) {
    assert.equal(link.length, name === 'qr-55' ? 55 : 62);
    const windowPage = await windowPages.open(snapshotWith({ link }));
    const drawing = await windowPage.bridge(checkDrawing, { cell: 4, margin: 34, light: LIGHT, dark: DARK });
    assert.deepEqual(drawing, { count: 33, mismatches: 0 }, link);
    assert.equal(await decode(windowPage.page, name), link);
    await windowPages.close();
  }
});

test('two codes give different symbols of the same version, each read back exactly', async () => {
  const otherLink = `http://192.168.1.20:52626/${'f'.repeat(32)}/`;
  const firstLink = `http://192.168.1.20:52626/${'0'.repeat(32)}/`;
  const windowPage = await windowPages.open(snapshotWith({ link: firstLink }));
  const matrix = () => {
    const code = window.testBridge.codes.at(-1);
    const count = code.getModuleCount();
    return Array.from({ length: count }, (_, row) =>
      Array.from({ length: count }, (__, column) => (code.isDark(row, column) ? '1' : '0')).join(''));
  };
  const first = await windowPage.bridge(matrix);
  assert.equal(await decode(windowPage.page, 'qr-first-code'), firstLink);

  await windowPage.setSnapshot(snapshotWith({ link: otherLink }));
  await windowPage.nextPoll();
  const second = await windowPage.bridge(matrix);
  assert.equal(second.length, 33);
  assert.equal(first.length, 33);
  assert.notDeepEqual(second, first);
  // Drawn by the same rule as the first.
  const drawing = await windowPage.bridge(checkDrawing, { cell: 4, margin: 34, light: LIGHT, dark: DARK });
  assert.equal(drawing.mismatches, 0);
  assert.equal(await decode(windowPage.page, 'qr-second-code'), otherLink);
});
