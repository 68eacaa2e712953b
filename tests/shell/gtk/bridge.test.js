// The page side of the shell through the real web view: page files served
// from memory under the window's security policy, navigation kept inside the
// page, and commands through window.sorvik with the shell's argument check.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { DesktopSession, sleep, waitFor } = require('./support/desktop');

let session;
let probe;

before(async () => {
  session = await DesktopSession.start();
  probe = await session.startProbe();
});

after(async () => {
  await probe?.stop();
  await session?.stop();
});

test('page files load with their content types under the security policy', async () => {
  const page = await probe.run(`return {
    location: location.href,
    pageScript: window.pageScriptRan === true,
    noteColour: getComputedStyle(document.getElementById('note')).color,
    inlineScript: window.inlineScriptRan === true,
    styleAttribute: getComputedStyle(document.body).backgroundColor,
    evalRan: window.evalRan,
    firstSnapshot: await window.firstSnapshot,
  };`);
  assert.equal(page.location, 'app://sorvik/index.html');
  assert.equal(page.pageScript, true, 'page.js must be served as a script');
  assert.equal(page.noteColour, 'rgb(1, 2, 3)', 'page.css must be served as a style sheet');
  assert.equal(page.inlineScript, false, 'inline scripts are refused');
  assert.notEqual(page.styleAttribute, 'rgb(255, 0, 0)', 'style attributes are refused');
  assert.equal(page.evalRan, false, 'eval is refused');
  assert.deepEqual(Object.keys(page.firstSnapshot), [
    'link',
    'connected',
    'folder',
    'offered',
    'received',
    'firewall',
    'texts_received',
    'texts_sent',
    'transfers',
    'phones',
    'notify',
  ]);
});

test('a file the page does not have fails to load, and the page goes on', async () => {
  const outcome = await probe.run(`return await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve('loaded');
    image.onerror = () => resolve('error');
    image.src = 'missing.png';
  });`);
  assert.equal(outcome, 'error');
  assert.equal((await probe.invoke('status')).value.connected, false);
});

test('navigation away from the page and new windows are refused', async () => {
  // If the refusal failed, the load would go to a closed loopback port.
  await probe.run(`location.href = 'http://127.0.0.1:9/'; return null;`);
  const opened = await probe.run(`return window.open('http://127.0.0.1:9/') === null;`);
  await sleep(500);
  assert.equal(await probe.run('return location.href;'), 'app://sorvik/index.html');
  assert.equal(opened, true);
  assert.equal(probe.loads, 1, 'the page was not reloaded');
});

test('unknown commands and malformed arguments are refused with a plain text', async () => {
  const badId = 'Invalid arguments for remove_file: id must be an unsigned 64-bit integer';
  const cases = [
    [['open_everything'], 'Unknown command: open_everything'],
    [['STATUS'], 'Unknown command: STATUS'],
    [['remove_file'], badId],
    [['remove_file', {}], badId],
    [['remove_file', { id: '3' }], badId],
    [['remove_file', { id: -1 }], badId],
    [['remove_file', { id: 1.5 }], badId],
    [['remove_file', { id: 2 ** 64 }], badId],
    [['remove_file', { id: null }], badId],
    [['new_code', [1, 2]], 'Invalid arguments for new_code: expected an object'],
  ];
  for (const [call, text] of cases) {
    assert.deepEqual(await probe.invoke(...call), { rejected: text, type: 'string' }, JSON.stringify(call));
  }
});

test('commands answer through the bridge with their JSON results', async () => {
  const before = await probe.status();
  assert.equal(before.link, null, 'no private address on this machine');
  assert.equal(before.connected, false);
  assert.equal(before.folder, path.join(session.folder('home'), 'Downloads', 'Sorvik'));
  assert.deepEqual(before.offered, []);
  assert.deepEqual(before.received, []);

  assert.deepEqual(await probe.invoke('remove_file', { id: 12345 }), { value: null });
  assert.deepEqual(await probe.invoke('remove_file', { id: 7, extra: 'ignored' }), { value: null });
  assert.deepEqual(await probe.invoke('new_code', {}), { value: null });
  // The page's own calls pass no arguments at all for most commands.
  assert.deepEqual(await probe.run(`return await window.sorvik.invoke('status').then((s) => typeof s);`), 'object');
});

test('events reach every listener, and a listener can stop listening', async () => {
  const seen = await probe.run(`
    const seen = [];
    const stop = window.sorvik.listen('dragging', (value) => seen.push(['first', value]));
    window.sorvik.listen('dragging', (value) => seen.push(['second', value]));
    const emit = (event, payload) => window.sorvik._receive(JSON.stringify({ event, payload }));
    emit('dragging', true);
    stop();
    emit('dragging', false);
    emit('skipped', 2);
    return seen;`);
  assert.deepEqual(seen, [
    ['first', true],
    ['second', true],
    ['second', false],
  ]);
});

test('open_folder creates the receive folder and reports the missing handler', async () => {
  const folder = path.join(session.folder('home'), 'Downloads', 'Sorvik');
  assert.equal(fs.existsSync(folder), false);
  const result = await probe.invoke('open_folder');
  assert.equal(result.type, 'string');
  assert.match(result.rejected, /\S/);
  assert.equal(fs.statSync(folder).isDirectory(), true);
});

test('open_website reports the missing handler as a text', async () => {
  const result = await probe.invoke('open_website');
  assert.equal(result.type, 'string');
  assert.match(result.rejected, /\S/);
});

test('with a handler installed, open_website and open_folder launch it with the address', async () => {
  // A desktop entry that records what it was asked to open.
  const record = path.join(session.folder('tmp'), 'opened.txt');
  const script = path.join(session.folder('tmp'), 'opener.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const applications = path.join(session.folder('data'), 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, 'sorvik-test-opener.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Test opener',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/https;inode/directory;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(
    path.join(session.folder('config'), 'mimeapps.list'),
    [
      '[Default Applications]',
      'x-scheme-handler/https=sorvik-test-opener.desktop',
      'inode/directory=sorvik-test-opener.desktop',
      '',
    ].join('\n'),
  );
  // A fresh start, so the program reads the new handlers.
  await probe.stop();
  probe = await session.startProbe();

  assert.deepEqual(await probe.invoke('open_website'), { value: null });
  assert.deepEqual(await probe.invoke('open_folder'), { value: null });
  const folder = path.join(session.folder('home'), 'Downloads', 'Sorvik');
  const lines = await waitFor('the opener to run twice', () => {
    const text = fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '';
    const found = text.split('\n').filter(Boolean);
    return found.length >= 2 ? found : null;
  });
  // GIO hands a local file to %u as its path.
  assert.deepEqual(lines.sort(), [folder, 'https://veltrane.com/sorvik'].sort());
});
