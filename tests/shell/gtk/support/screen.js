// What the screen shows, read from screenshots of the whole X display: the QR
// code through zbarimg, and the list rows of the window's main area through
// their colours.
'use strict';

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { run } = require('./desktop');

// The window page's sidebar width and its 1-pixel border; the main area
// starts right of them.
const SIDEBAR_WIDTH = 301;
// List items are the only wide boxes of the main area filled with the panel
// colour (#201f1d): a pixel line through an item holds more panel pixels
// than this even where it crosses text, a line through a button far fewer.
const PANEL = [0x20, 0x1f, 0x1d];
const ROW_MIN_PANEL_PIXELS = 200;

// Takes a screenshot; with `keep`, also copies it to the test artifacts as
// window-e2e-<name>.png for a person to look at.
async function screenshot(session, name, { keep = false } = {}) {
  const file = path.join(session.root, `${name}.png`);
  await run('import', ['-window', 'root', file], { env: session.env() });
  const artifacts = process.env.SORVIK_TEST_ARTIFACTS;
  if (keep && artifacts) {
    fs.mkdirSync(artifacts, { recursive: true });
    fs.copyFileSync(file, path.join(artifacts, `window-e2e-${name}.png`));
  }
  return file;
}

// The text of the one QR code in the image, or null when there is none.
async function qrText(file) {
  try {
    return (await run('zbarimg', ['-q', '--raw', '--nodbus', file])).trim();
  } catch {
    return null; // zbarimg ends with status 4 when it finds no symbol
  }
}

// Raw 8-bit RGB pixels of one rectangle of the image.
function pixels(file, { x, y, width, height }) {
  return new Promise((resolve, reject) => {
    execFile(
      'convert',
      [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'],
      { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024, timeout: 15000 },
      (error, stdout) => (error ? reject(error) : resolve(stdout)),
    );
  });
}

// The number of list items drawn in the main area of the window at
// `geometry`: bands of consecutive pixel lines that hold many pixels of the
// panel colour. Items are 6 pixels apart, so each one is a band of its own.
async function listRows(file, geometry) {
  const area = {
    x: geometry.x + SIDEBAR_WIDTH,
    y: geometry.y,
    width: geometry.width - SIDEBAR_WIDTH,
    height: geometry.height,
  };
  const data = await pixels(file, area);
  let rows = 0;
  let inRow = false;
  for (let line = 0; line < area.height; line += 1) {
    let panelPixels = 0;
    for (let column = 0; column < area.width; column += 1) {
      const at = (line * area.width + column) * 3;
      if (data[at] === PANEL[0] && data[at + 1] === PANEL[1] && data[at + 2] === PANEL[2]) panelPixels += 1;
    }
    const wide = panelPixels >= ROW_MIN_PANEL_PIXELS;
    if (wide && !inRow) rows += 1;
    inRow = wide;
  }
  return rows;
}

module.exports = { screenshot, qrText, listRows };
