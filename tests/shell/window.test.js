// The shipped program's window and its one-copy-per-user rule, seen from the
// X server the way a window manager would see them.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { DesktopSession, programs, waitFor, exited, run, sleep, SCREEN } = require('./support/desktop');

const SECOND_START_TIMEOUT_MS = 5000;

let session;

before(async () => {
  session = await DesktopSession.start();
});

after(async () => {
  await session?.stop();
});

async function hints(window) {
  return run('xprop', ['-id', String(window), 'WM_NORMAL_HINTS', 'WM_WINDOW_ROLE', 'WM_CLASS'], {
    env: session.env(),
  });
}

test('the window "main" opens centred at 820 × 600 with a 680 × 560 minimum', async () => {
  const program = session.spawn(programs.sorvik);
  try {
    const window = await session.mainWindow(program.pid);
    const geometry = await session.geometry(window);
    assert.deepEqual(geometry, {
      x: (SCREEN.width - 820) / 2,
      y: (SCREEN.height - 600) / 2,
      width: 820,
      height: 600,
    });
    const properties = await hints(window);
    assert.match(properties, /program specified minimum size: 680 by 560/);
    assert.match(properties, /WM_WINDOW_ROLE\(STRING\) = "main"/);
    assert.equal((await session.windows({ pid: program.pid, title: 'Sorvik' })).length, 1);
    // The page inside is the window page, served from the program itself.
    await session.screenshot('window');
  } finally {
    program.kill('SIGTERM');
    await exited(program, 5000);
  }
});

test('closing the window ends the program', async () => {
  const program = session.spawn(programs.sorvik);
  const window = await session.mainWindow(program.pid);
  await run(programs.closeWindow, [String(window)], { env: session.env() });
  const end = await exited(program, 10000);
  assert.notEqual(end, null, 'the program ended');
  assert.equal(end.code, 0);
});

test('a second start ends with 0, opens no window, offers nothing and brings the first window forward', async () => {
  const first = await session.startProbe();
  try {
    const window = await session.mainWindow(first.pid);
    // Another program's window takes the focus.
    const other = await session.startDragSource([]);
    const [otherWindow] = await waitFor('the other window', async () => {
      const found = await session.windows({ title: 'Drag source' });
      return found.length ? found : null;
    });
    await session.xdotool('windowfocus', '--sync', String(otherWindow));
    assert.equal(Number(await session.xdotool('getwindowfocus')), otherWindow);

    const file = path.join(session.folder('home'), 'argument.txt');
    fs.writeFileSync(file, 'ignored');
    const started = Date.now();
    const second = session.spawn(programs.sorvik, [file]);
    const end = await exited(second, SECOND_START_TIMEOUT_MS);
    const elapsed = Date.now() - started;
    assert.notEqual(end, null, 'the second copy ended');
    assert.equal(end.code, 0);
    console.log(`figure: second start ends after ${elapsed} ms`);

    const focused = async () => Number(await session.xdotool('getwindowfocus'));
    await waitFor('the first window to take the focus', async () => (await focused()) === window);
    await sleep(500);
    assert.deepEqual(await session.windows({ title: 'Sorvik' }), [window]);
    assert.deepEqual((await first.status()).offered, [], 'arguments are ignored');
    other.kill('SIGTERM');
  } finally {
    await first.stop();
  }
});
