// Start-up: failures reach the error log and show no window; the start-up
// time and the memory of a running program are printed as figures.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { DesktopSession, programs, waitFor, exited, sleep, residentKilobytes } = require('./support/desktop');

const FAILED_START_TIMEOUT_MS = 20000;

let session;

before(async () => {
  session = await DesktopSession.start();
});

after(async () => {
  await session?.stop();
});

// Runs a program that is expected to fail at start-up, watching for windows
// all the while. Resolves with its exit and the windows that appeared.
async function failedStart(file, env = {}) {
  const program = session.spawn(file, [], { env });
  const windows = new Set();
  const deadline = Date.now() + FAILED_START_TIMEOUT_MS;
  while (program.exitCode === null && program.signalCode === null && Date.now() < deadline) {
    for (const window of await session.windows({ pid: program.pid })) windows.add(window);
    await sleep(50);
  }
  const end = await exited(program, 1000);
  return { end, windows: [...windows], output: program.output };
}

test('a failing random source ends start-up with an error log record and no window', async () => {
  const { end, windows } = await failedStart(programs.failingRandom);
  assert.notEqual(end, null, 'the program ended');
  assert.notEqual(end.code, 0);
  assert.deepEqual(windows, []);
  assert.deepEqual(await session.windows({ title: 'Sorvik' }), []);
  const log = session.errorLog();
  assert.match(log, /:\d+:\d+:\nFailed to setup app: error encountered during setup hook: unexpected situation\n$/);
});

test('without a display the program ends with "Sorvik could not start" in the error log', async () => {
  const before = session.errorLog();
  const program = session.spawn(programs.sorvik, [], { env: { DISPLAY: undefined } });
  const end = await exited(program, FAILED_START_TIMEOUT_MS);
  assert.notEqual(end, null, 'the program ended');
  assert.notEqual(end.code, 0);
  const added = session.errorLog().slice(before.length);
  assert.match(added, /:\d+:\d+:\nSorvik could not start: \S.*\n$/);
});

test('figures: start-up time to the first status call, and resident memory', async () => {
  // The real window page, in the probe build that notes its first status call.
  const started = Date.now();
  const probe = await session.startProbe({ env: { SORVIK_PROBE_PAGE: 'window' } });
  try {
    const firstStatusAt = await waitFor('the first status call', () =>
      probe.run('return window.sorvikProbe.firstStatusAt;'),
    );
    console.log(`figure: start to first status call: ${firstStatusAt - started} ms`);
  } finally {
    await probe.stop();
  }

  const program = session.spawn(programs.sorvik);
  try {
    await session.mainWindow(program.pid);
    // Let the page settle into its once-a-second poll.
    await sleep(3000);
    const processes = residentKilobytes(program.pid);
    const total = processes.reduce((sum, entry) => sum + entry.rss, 0);
    for (const entry of processes) {
      console.log(`figure: resident memory of ${entry.name}: ${Math.round(entry.rss / 1024)} MB`);
    }
    console.log(`figure: resident memory in all: ${Math.round(total / 1024)} MB`);
    assert.ok(processes.length >= 1);
  } finally {
    program.kill('SIGTERM');
    await exited(program, 5000);
  }
});
