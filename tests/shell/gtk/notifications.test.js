// Desktop notifications of what a phone sends, through the real path GLib
// takes on a desktop without a portal or GTK's own service: the freedesktop
// notification service, here a stand-in on the test's private session bus
// that records each notification and can click it. The program runs on the
// test's private network; the phone's requests go to 127.0.0.1 inside it.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const { programs, run, waitFor, sleep } = require('./support/desktop');
const { useLanDesktop } = require('./support/lan');

const CLIENT = path.join(__dirname, 'support', 'arrivals_client.js');
// Twice the program's quiet period: anything still to come has come by then.
const SETTLE_MS = 3000;
const FOLDER_FILES = 1000;

const desktop = useLanDesktop();

// The stand-in service's end: its records, and clicks sent to it.
class NotificationService {
  constructor(child) {
    this.child = child;
    this.records = [];
    this.ready = false;
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      if (message.ready) this.ready = true;
      else if ('summary' in message) this.records.push(message);
    });
  }

  static async start(session) {
    const child = session.spawn(programs.notificationService, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const service = new NotificationService(child);
    await waitFor('the notification service', () => service.ready || child.exitCode !== null, 10000);
    if (!service.ready) throw new Error(`notification service ended: ${child.output}`);
    return service;
  }

  click(id) {
    this.child.stdin.write(`invoke ${id} default\n`);
  }
}

let service;
let probe;
let window;
let otherWindow;
let link;

// The service, the program and another window, made by the first test that
// needs them (after the shared hooks have made the network and the desktop).
let made;
function ready() {
  made ??= setUp();
  return made;
}

async function setUp() {
  const { session } = desktop;
  service = await NotificationService.start(session);
  probe = await session.startProbe({ prefix: desktop.lan.prefix });
  window = await session.mainWindow(probe.pid);
  link = await waitFor('the link', async () => (await probe.status()).link, 15000);
  // Another program's window, to take the focus from Sorvik's.
  await session.startDragSource([]);
  [otherWindow] = await waitFor('the other window', async () => {
    const found = await session.windows({ title: 'Drag source' });
    return found.length ? found : null;
  });
}

after(async () => {
  await probe?.stop();
});

const focused = async () => Number(await desktop.session.xdotool('getwindowfocus'));

async function focus(target) {
  await desktop.session.xdotool('windowfocus', '--sync', String(target));
  await waitFor('the focus to move', async () => (await focused()) === target);
}

// Plays the phone inside the private network; resolves with { saved, failed }.
async function send(...args) {
  const url = new URL(link);
  url.hostname = '127.0.0.1';
  const [command, ...prefixArgs] = desktop.lan.prefix;
  const out = await run(command, [...prefixArgs, process.execPath, CLIENT, url.href, ...args], { timeout: 180000 });
  return JSON.parse(out);
}

// The records that arrive after `before` of them, once no more come.
async function newRecords(before) {
  await sleep(SETTLE_MS);
  return service.records.slice(before);
}

async function skipWithoutNetwork(t) {
  if (!desktop.lanError) {
    await ready();
    return false;
  }
  t.skip(`no network namespace: ${desktop.lanError.message}`);
  return true;
}

test('a folder of 1,000 files sent while another window is active gives one notification', async (t) => {
  if (await skipWithoutNetwork(t)) return;
  await focus(otherWindow);
  const before = service.records.length;
  const started = Date.now();
  assert.deepEqual(await send('folder', 'Holiday', String(FOLDER_FILES)), { saved: FOLDER_FILES, failed: 0 });
  t.diagnostic(`${FOLDER_FILES} uploads took ${Date.now() - started} ms`);
  const records = await newRecords(before);
  assert.equal(records.length, 1, JSON.stringify(records));
  const [record] = records;
  assert.equal(record.summary, `Holiday (${FOLDER_FILES} files) from 127.0.0.1`);
  assert.equal(record.body, '');
  // GLib names the program by its desktop file, and clicking it runs the default action.
  assert.equal(record.hints['desktop-entry'], 'com.veltrane.sorvik');
  assert.equal(record.app_name, 'Sorvik');
  assert.ok(record.actions.includes('default'), JSON.stringify(record.actions));
});

test('clicking the notification brings the window forward', async (t) => {
  if (await skipWithoutNetwork(t)) return;
  assert.notEqual(await focused(), window);
  service.click(service.records.at(-1).id);
  await waitFor('the Sorvik window to take the focus', async () => (await focused()) === window);
});

test('nothing is shown while the window is the active one', async (t) => {
  if (await skipWithoutNetwork(t)) return;
  await focus(window);
  const before = service.records.length;
  assert.deepEqual(await send('files', 'a.jpg', 'b.jpg'), { saved: 2, failed: 0 });
  assert.deepEqual(await send('text', 'seen in the window'), { saved: 1, failed: 0 });
  assert.deepEqual(await newRecords(before), []);
});

test('loose files and a text give their own notifications', async (t) => {
  if (await skipWithoutNetwork(t)) return;
  await focus(otherWindow);
  const before = service.records.length;
  assert.deepEqual(await send('files', 'one.jpg', 'two.jpg', 'three.pdf'), { saved: 3, failed: 0 });
  assert.deepEqual(await send('text', '\nMeet at 6\nbring the keys'), { saved: 1, failed: 0 });
  const records = await newRecords(before);
  assert.deepEqual(
    records.map(({ summary, body }) => ({ summary, body })),
    [
      { summary: '3 files from 127.0.0.1', body: '' },
      { summary: 'Text from 127.0.0.1', body: 'Meet at 6' },
    ],
  );
});

test('nothing with the switch off, which is remembered in its own file', async (t) => {
  if (await skipWithoutNetwork(t)) return;
  const settings = path.join(desktop.session.folder('config'), 'com.veltrane.sorvik');
  assert.deepEqual(await probe.invoke('set_notify', { on: false }), { value: null });
  assert.equal((await probe.status()).notify, false);
  assert.equal(fs.readFileSync(path.join(settings, 'notify.txt'), 'utf8'), 'off');
  assert.equal(fs.existsSync(path.join(settings, 'folder.txt')), false, 'folder.txt is not written');

  await focus(otherWindow);
  const before = service.records.length;
  assert.deepEqual(await send('files', 'c.jpg'), { saved: 1, failed: 0 });
  assert.deepEqual(await send('text', 'not announced'), { saved: 1, failed: 0 });
  assert.deepEqual(await newRecords(before), []);

  assert.deepEqual(await probe.invoke('set_notify', { on: true }), { value: null });
  assert.equal(fs.readFileSync(path.join(settings, 'notify.txt'), 'utf8'), 'on');
  assert.deepEqual(await send('files', 'd.jpg'), { saved: 1, failed: 0 });
  assert.deepEqual(
    (await newRecords(before)).map((record) => record.summary),
    ['d.jpg from 127.0.0.1'],
  );
});
