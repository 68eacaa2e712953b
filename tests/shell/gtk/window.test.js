// The shipped program's window and its one-copy-per-user rule, seen from the
// X server the way a window manager would see them.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const {
  DesktopSession,
  programs,
  waitFor,
  exited,
  run,
  sleep,
  processCosts,
  SCREEN,
} = require('./support/desktop');
const { LanNetwork, parseLanLink } = require('./support/lan');

const SECOND_START_TIMEOUT_MS = 5000;
// The window's cost is read this long after the start, once the page polls.
const SETTLED_MS = 8000;
// Idle CPU is the CPU time used over this span, with nobody touching the
// window; CPU time is counted in 10 ms ticks, so 10 s resolve 0.1 %.
const IDLE_SPAN_MS = 10000;
const QR_TIMEOUT_MS = 30000;
const KILOBYTES_PER_MB = 1024;
// The processes of the window by their names: the program itself and the
// web view's helpers.
const PROCESS_ROLES = [
  ['UI', (name) => !name.startsWith('WebKit')],
  ['web', (name) => name.startsWith('WebKitWebProc')],
  ['network', (name) => name.startsWith('WebKitNetwork')],
];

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

test('a second start ends with 0, opens no window, brings the first window forward and hands over its file', async () => {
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
    fs.writeFileSync(file, 'handed over');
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
    const offered = (await first.status()).offered.map((entry) => entry.name);
    assert.deepEqual(offered, ['argument.txt'], 'the running copy offers the file');
    other.kill('SIGTERM');
  } finally {
    await first.stop();
  }
});

// The QR code in a screenshot of the whole display: its text and the time
// the screenshot was complete (decoding it takes a while longer), or null.
async function qrOnScreen(name) {
  const file = path.join(session.root, `${name}.png`);
  await run('import', ['-window', 'root', file], { env: session.env() });
  const shotAt = Date.now();
  try {
    return { text: (await run('zbarimg', ['-q', '--raw', '--nodbus', file])).trim(), shotAt };
  } catch {
    return null; // zbarimg ends with status 4 when it finds no symbol
  }
}

function roleOf(name) {
  return PROCESS_ROLES.find(([, matches]) => matches(name))?.[0] ?? name;
}

// Printed, not asserted: what the window costs as a user starts it (so without
// the test environment's WebKit variable), on a private network so that the
// page draws its QR code. Start to QR ends when the first screenshot that
// shows a readable code is complete, so it includes up to one screenshot
// more than the drawing took. PSS splits the pages of shared libraries among
// all processes mapping them, so other WebKit programs running on the machine
// at the same time lower it.
test('figures: memory, idle CPU and start to a readable QR code', async (t) => {
  let lan;
  try {
    lan = await LanNetwork.create();
  } catch (error) {
    return t.skip(`no network namespace: ${error.message}`);
  }
  const ticksPerSecond = Number(await run('getconf', ['CLK_TCK']));
  const started = Date.now();
  const program = session.spawn(programs.sorvik, [], {
    prefix: lan.prefix,
    env: { WEBKIT_DISABLE_DMABUF_RENDERER: undefined },
  });
  try {
    const qr = await waitFor('a readable QR code', () => qrOnScreen('figures-qr'), QR_TIMEOUT_MS, 0);
    const startToQr = qr.shotAt - started;
    parseLanLink(qr.text);

    await sleep(Math.max(0, started + SETTLED_MS - Date.now()));
    const settled = processCosts(program.pid);
    const idleStart = Date.now();
    await sleep(IDLE_SPAN_MS);
    const later = processCosts(program.pid);
    const idleSeconds = (Date.now() - idleStart) / 1000;

    const ticks = (costs) => costs.reduce((sum, entry) => sum + entry.ticks, 0);
    const idle = ((ticks(later) - ticks(settled)) / ticksPerSecond / idleSeconds) * 100;
    const total = settled.reduce((sum, entry) => sum + entry.pss, 0);
    const megabytes = (kilobytes) => Math.round(kilobytes / KILOBYTES_PER_MB);
    for (const entry of settled) {
      console.log(`figure: PSS of the ${roleOf(entry.name)} process (${entry.name}): ${megabytes(entry.pss)} MB`);
    }
    console.log(`figure: PSS in all, ${SETTLED_MS / 1000} s after start: ${megabytes(total)} MB`);
    console.log(`figure: idle CPU over ${IDLE_SPAN_MS / 1000} s: ${idle.toFixed(2)} % of a core`);
    console.log(`figure: start to a readable QR code: ${startToQr} ms`);
    assert.deepEqual(settled.map((entry) => roleOf(entry.name)).sort(), ['UI', 'network', 'web']);
  } finally {
    program.kill('SIGTERM');
    await exited(program, 5000);
    lan.stop();
  }
});
