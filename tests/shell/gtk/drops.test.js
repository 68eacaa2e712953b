// Real drags from another program onto the window: a small GTK drag source
// offers files the way a file manager does, and xdotool moves the pointer.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { DesktopSession, waitFor, sleep } = require('./support/desktop');

// The drag source sits in the top-left corner; the window is centred.
const SOURCE = { x: 60, y: 60 };
const PATH_INTO_WINDOW = [
  [80, 80],
  [120, 120],
  [200, 200],
  [300, 300],
  [450, 350],
  [640, 400],
  [650, 410],
];

let session;
let probe;

before(async () => {
  session = await DesktopSession.start();
  probe = await session.startProbe();
  await session.mainWindow(probe.pid);
});

after(async () => {
  await probe?.stop();
  await session?.stop();
});

async function pointer(...steps) {
  for (const [x, y] of steps) {
    await session.xdotool('mousemove', String(x), String(y));
    await sleep(60);
  }
}

// Presses on the drag source, follows `route`, releases, and ends the source.
async function drag(files, route) {
  const source = await session.startDragSource(files);
  try {
    await pointer([SOURCE.x, SOURCE.y]);
    await session.xdotool('mousedown', '1');
    await pointer(...route);
    await sleep(200);
    await session.xdotool('mouseup', '1');
  } finally {
    await sleep(300);
    source.kill('SIGTERM');
  }
}

const pageSaw = () => probe.run('return { events: window.sorvikProbe.events, domDrags: window.sorvikProbe.domDrags };');

test('two files and a folder: the files are offered in drop order and the folder counts as skipped', async () => {
  const folder = path.join(session.folder('home'), 'to drop');
  fs.mkdirSync(path.join(folder, 'a folder'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'a folder', 'inside.txt'), 'inside');
  const first = path.join(folder, 'zeta.txt');
  const second = path.join(folder, 'Ärger ünd späce.txt');
  fs.writeFileSync(first, '12345');
  fs.writeFileSync(second, '12');

  await drag([first, path.join(folder, 'a folder'), second], PATH_INTO_WINDOW);

  const seen = await waitFor('the drop events', async () => {
    const page = await pageSaw();
    return page.events.length >= 3 ? page : null;
  });
  assert.deepEqual(seen.events, [
    ['dragging', true],
    ['dragging', false],
    ['skipped', 1],
  ]);
  assert.deepEqual(seen.domDrags, [], 'the page gets no DOM drag events for files');
  const offered = (await probe.status()).offered;
  assert.deepEqual(
    offered.map((file) => [file.name, file.size]),
    [
      ['zeta.txt', 5],
      ['Ärger ünd späce.txt', 2],
    ],
  );
});

test('a drag that enters and leaves without a drop offers nothing', async () => {
  await probe.run('window.sorvikProbe.events.length = 0; return null;');
  const file = path.join(session.folder('home'), 'not dropped.txt');
  fs.writeFileSync(file, 'no');

  // Into the window, back over the source, and released there.
  await drag([file], [...PATH_INTO_WINDOW, ...[...PATH_INTO_WINDOW].reverse(), [SOURCE.x, SOURCE.y]]);

  const seen = await waitFor('the leave', async () => {
    const page = await pageSaw();
    return page.events.length >= 2 ? page : null;
  });
  await sleep(300);
  assert.deepEqual((await pageSaw()).events, [
    ['dragging', true],
    ['dragging', false],
  ]);
  assert.deepEqual(seen.domDrags, []);
  assert.deepEqual(
    (await probe.status()).offered.map((entry) => entry.name),
    ['zeta.txt', 'Ärger ünd späce.txt'],
  );
});
