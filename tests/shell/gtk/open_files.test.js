// Files handed to Sorvik on its command line, the way "Open with Sorvik"
// starts it: at the first start, and by later starts while a copy runs,
// which hand their files over to the running copy and end.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { DesktopSession, Probe, programs, waitFor, exited } = require('./support/desktop');

const SECOND_START_TIMEOUT_MS = 15000;

let session;
let probe;
let folder;

before(async () => {
  session = await DesktopSession.start();
  folder = path.join(session.folder('home'), 'to open');
  fs.mkdirSync(path.join(folder, 'a folder'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'a folder', 'inside.txt'), 'inside');
  for (const [name, text] of [
    ['first.txt', '1'],
    ['a.txt', 'aaa'],
    ['b.txt', 'bb'],
    ['--help.txt', 'looks like an option'],
    ['Ärger ünd späce.txt', 'x'],
  ]) {
    fs.writeFileSync(path.join(folder, name), text);
  }
  // The copy that runs: the shell with the probe, started with one file.
  probe = await startProbeWith([path.join(folder, 'first.txt')]);
  await session.mainWindow(probe.pid);
});

after(async () => {
  await probe?.stop();
  await session?.stop();
});

async function startProbeWith(files) {
  const child = session.spawn(programs.probe, files, { stdio: ['pipe', 'pipe', 'pipe'] });
  const started = new Probe(child);
  await started.loaded(20000);
  return started;
}

const offeredNames = async () => (await probe.status()).offered.map((entry) => entry.name);

test('files given at the first start are offered', async () => {
  const offered = await waitFor('the first file', async () => {
    const names = await offeredNames();
    return names.length ? names : null;
  });
  assert.deepEqual(offered, ['first.txt']);
});

// Each start runs the shipped program in `folder` while the probe runs; an
// argument marked ABSOLUTE: is given as a full path.
const secondStarts = [
  {
    name: 'two files by relative path are offered in order',
    args: ['a.txt', 'b.txt'],
    added: ['a.txt', 'b.txt'],
    skipped: 0,
  },
  {
    name: 'a folder is skipped, and a file named like an option is still a file',
    args: ['a folder', '--help.txt', 'ABSOLUTE:Ärger ünd späce.txt'],
    added: ['--help.txt', 'Ärger ünd späce.txt'],
    skipped: 1,
  },
  {
    name: 'a file already offered is not added again; a missing one is skipped',
    args: ['a.txt', 'missing.txt'],
    added: [],
    skipped: 1,
  },
];

for (const { name, args, added, skipped } of secondStarts) {
  test(`a second start: ${name}`, async () => {
    const before = await offeredNames();
    await probe.run('window.sorvikProbe.events.length = 0; return null;');

    const given = args.map((arg) => (arg.startsWith('ABSOLUTE:') ? path.join(folder, arg.slice(9)) : arg));
    const second = session.spawn(programs.sorvik, given, { prefix: ['env', '-C', folder] });
    const end = await exited(second, SECOND_START_TIMEOUT_MS);
    assert.deepEqual(end, { code: 0, signal: null }, `the second copy ends at once: ${second.output}`);

    const events = await waitFor('the offer events', async () => {
      const seen = await probe.run('return window.sorvikProbe.events;');
      return seen.some(([event]) => event === 'skipped') ? seen : null;
    });
    assert.deepEqual(await offeredNames(), [...before, ...added]);
    assert.deepEqual(events, [
      ['dragging', false],
      ['skipped', skipped],
    ]);
  });
}
