// pick_files and change_folder through the real GTK dialogs, driven with
// xdotool the way a user would: type a path into the location bar, select,
// confirm or cancel.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { DesktopSession, waitFor, sleep } = require('./support/desktop');

const DIALOG_TIMEOUT_MS = 60000;

let session;
let probe;
let mainWindow;

before(async () => {
  session = await DesktopSession.start();
  probe = await session.startProbe();
  mainWindow = await session.mainWindow(probe.pid);
});

after(async () => {
  await probe?.stop();
  await session?.stop();
});

// Starts a dialog command, waits for its dialog window, runs the key strokes
// on it and resolves with what the page got back from the command.
async function throughDialog(command, keys) {
  const result = probe.invoke(command, undefined, DIALOG_TIMEOUT_MS);
  const dialog = await waitFor('the dialog', async () => {
    const windows = await session.windows({ pid: probe.pid, title: 'Sorvik' });
    return windows.find((window) => window !== mainWindow);
  });
  await session.xdotool('windowfocus', '--sync', String(dialog));
  // The chooser fills its file list after it is shown.
  await sleep(500);
  for (const step of keys) {
    if (step.type !== undefined) await session.xdotool('type', '--delay', '20', step.type);
    else await session.xdotool('key', step.key);
    await sleep(step.pause ?? 150);
  }
  const answer = await result;
  await waitFor('the dialog to close', async () => !(await session.windows({ pid: probe.pid })).includes(dialog));
  return answer;
}

const location = (text) => [{ key: 'ctrl+l' }, { type: text }];

function makeFiles(folder, names) {
  fs.mkdirSync(folder, { recursive: true });
  return names.map((name, index) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, 'x'.repeat(index + 1));
    return file;
  });
}

test('pick_files offers the chosen files in dialog order, keeping an offered one where it was', async () => {
  const folder = path.join(session.folder('home'), 'pick');
  const [a, b] = makeFiles(folder, ['a.txt', 'b.txt', 'c é.txt']);

  // One file, typed by its full path.
  assert.deepEqual(await throughDialog('pick_files', [...location(b), { key: 'Return' }]), { value: null });
  assert.deepEqual(
    (await probe.status()).offered.map((file) => file.name),
    ['b.txt'],
  );

  // All three: open the folder, select everything, confirm.
  const all = await throughDialog('pick_files', [
    ...location(`${folder}/`),
    { key: 'Return', pause: 700 },
    { key: 'ctrl+a' },
    { key: 'Return' },
  ]);
  assert.deepEqual(all, { value: null });
  const offered = (await probe.status()).offered;
  assert.deepEqual(
    offered.map((file) => [file.name, file.size]),
    [
      ['b.txt', 2],
      ['a.txt', 1],
      ['c é.txt', 3],
    ],
  );
  assert.deepEqual(Object.keys(offered[0]), ['id', 'name', 'size']);
  assert.ok(offered[0].id < offered[1].id && offered[1].id < offered[2].id, 'ids grow in list order');
  assert.ok(fs.existsSync(a));
});

test('a cancelled file dialog changes nothing', async () => {
  const before = await probe.status();
  assert.deepEqual(await throughDialog('pick_files', [{ key: 'Escape' }]), { value: null });
  assert.deepEqual(await probe.status(), before);
});

test('change_folder: a cancel keeps the folder; a chosen one is used, remembered, used at the next start', async () => {
  const settings = path.join(session.folder('config'), 'com.veltrane.sorvik', 'folder.txt');
  const startFolder = (await probe.status()).folder;

  assert.deepEqual(await throughDialog('change_folder', [{ key: 'Escape' }]), { value: null });
  assert.equal((await probe.status()).folder, startFolder);
  assert.equal(fs.existsSync(settings), false);

  const chosen = path.join(session.folder('home'), 'Phone files');
  fs.mkdirSync(chosen);
  // The chooser starts where the desktop's settings say, often in Recent,
  // which ignores a typed folder: first go Home (Alt+Home), as a user would.
  const result = await throughDialog('change_folder', [
    { key: 'alt+Home', pause: 500 },
    ...location(chosen),
    { key: 'Delete' },
    { key: 'Return' },
  ]);
  assert.deepEqual(result, { value: null });
  assert.equal((await probe.status()).folder, chosen);
  assert.equal(fs.readFileSync(settings, 'utf8'), chosen);

  await probe.stop();
  probe = await session.startProbe();
  mainWindow = await session.mainWindow(probe.pid);
  assert.equal((await probe.status()).folder, chosen);
});

test('other commands go on while a dialog is open', async () => {
  const result = probe.invoke('pick_files', undefined, DIALOG_TIMEOUT_MS);
  const dialog = await waitFor('the dialog', async () => {
    const windows = await session.windows({ pid: probe.pid, title: 'Sorvik' });
    return windows.find((window) => window !== mainWindow);
  });
  // The event loop keeps serving the page while the dialog waits.
  for (let poll = 0; poll < 3; poll += 1) assert.equal(typeof (await probe.status()).folder, 'string');
  await session.xdotool('windowfocus', '--sync', String(dialog));
  await sleep(300);
  await session.xdotool('key', 'Escape');
  assert.deepEqual(await result, { value: null });
});
