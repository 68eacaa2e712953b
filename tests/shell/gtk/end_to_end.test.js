// The window end to end, as a user and a phone meet it: the program runs in a
// private network namespace under its own X display and session bus, a phone
// client inside that namespace talks to it over 127.0.0.1, and the test reads
// the screen (QR code, list rows) and presses keys with xdotool.
// The shipped program is read only from screenshots; the probe build, which
// shows the same window page, also lets the test read the page itself.
// Needs root for the namespaces; skipped otherwise.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');

const { programs, waitFor, exited, sleep } = require('./support/desktop');
const { parseLanLink, useLanDesktop } = require('./support/lan');
const { screenshot, qrText, listRows } = require('./support/screen');

const PREFERRED_PORT = 52626;
const SCREEN_TIMEOUT_MS = 20000;
const DIALOG_TIMEOUT_MS = 60000;
// More than the page's focusable elements with three offered files, so a
// full round of Tab always passes the New code button.
const MAX_TABS = 14;
// The phone whose connection drops in the middle of a piece.
const CUT_CLIENT = path.join(__dirname, 'support', 'cut_client.js');
const CUT_CLIENT_TIMEOUT_MS = 20000;

const desktop = useLanDesktop();

const receiveFolder = () => path.join(desktop.session.folder('home'), 'Downloads', 'Sorvik');

function writeFile(folder, name, size) {
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, name);
  fs.writeFileSync(file, Buffer.alloc(size, name));
  return file;
}

// The phone sends one file, as part of a folder where `folder` ("a/b") is
// given; resolves with the time its answer came back.
async function upload(link, file, folder) {
  const name = path.basename(file);
  const shown = folder ? `${folder}/${name}` : name;
  const query = `upload?name=${encodeURIComponent(name)}` + (folder ? `&folder=${encodeURIComponent(folder)}` : '');
  const answer = await desktop.lan.request(link, 'POST', query, file);
  assert.deepEqual(answer, { status: 200, body: JSON.stringify({ name: shown }) });
  const saved = path.join(receiveFolder(), ...shown.split('/'));
  assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(file)), `${shown} saved intact`);
  return Date.now();
}

// The phone sends one file in one piece that breaks after `cutAfter` bytes,
// asks how much the computer holds and sends the rest from there.
async function resumedUpload(link, file, cutAfter) {
  const name = path.basename(file);
  const { size } = fs.statSync(file);
  const key = crypto.randomBytes(16).toString('hex');
  const query = (offset) => `upload?name=${encodeURIComponent(name)}&key=${key}&size=${size}&offset=${offset}`;
  const url = new URL(link);
  url.hostname = '127.0.0.1';
  const [command, ...prefixArgs] = desktop.lan.prefix;
  const cut = await promisify(execFile)(
    command,
    [...prefixArgs, process.execPath, CUT_CLIENT, url.href + query(0), file, '0', String(size), String(cutAfter)],
    { timeout: CUT_CLIENT_TIMEOUT_MS },
  );
  assert.deepEqual(JSON.parse(cut.stdout), { sent: cutAfter });
  // Asking would end a connection still receiving; wait until the bytes are in.
  await waitFor('the cut piece kept on the computer', () =>
    fs.readdirSync(receiveFolder()).some(
      (entry) => entry.endsWith('.part') && fs.statSync(path.join(receiveFolder(), entry)).size === cutAfter,
    ),
  );
  assert.deepEqual(await desktop.lan.request(link, 'GET', `upload?key=${key}`), {
    status: 200,
    body: JSON.stringify({ received: cutAfter }),
  });
  const rest = path.join(desktop.session.folder('tmp'), `${name}.rest`);
  fs.writeFileSync(rest, fs.readFileSync(file).subarray(cutAfter));
  assert.deepEqual(await desktop.lan.request(link, 'POST', query(cutAfter), rest), {
    status: 200,
    body: JSON.stringify({ name }),
  });
  assert.ok(fs.readFileSync(path.join(receiveFolder(), name)).equals(fs.readFileSync(file)), `${name} saved intact`);
  assert.deepEqual(
    fs.readdirSync(receiveFolder()).filter((entry) => entry.endsWith('.part')),
    [],
    'no part file left',
  );
}

// The link in the QR code on screen, once it is readable and passes `accept`.
function linkOnScreen(name, accept = () => true) {
  return waitFor(
    'the QR code on screen',
    async () => {
      const text = await qrText(await screenshot(desktop.session, name));
      return text !== null && accept(text) ? text : null;
    },
    SCREEN_TIMEOUT_MS,
    300,
  );
}

// After New code: the old link is dead for the phone, the new one answers
// with the offered files (`offeredNames` in sorted order).
async function assertCodeReplaced(oldLink, newLink, offeredNames) {
  assert.equal(parseLanLink(newLink).port, parseLanLink(oldLink).port);
  assert.notEqual(parseLanLink(newLink).code, parseLanLink(oldLink).code);
  assert.deepEqual(await desktop.lan.request(oldLink, 'GET', 'list'), { status: 404, body: '404 Not Found' });
  const list = await desktop.lan.request(newLink, 'GET', 'list');
  assert.equal(list.status, 200);
  assert.deepEqual(JSON.parse(list.body).files.map((file) => file.name).sort(), offeredNames);
}

test('the shipped program: its QR code, an upload and a resumed one in the received list, New code from the keyboard', async (t) => {
  if (desktop.lanError) return t.skip(`no network namespace: ${desktop.lanError.message}`);
  const program = desktop.session.spawn(programs.sorvik, [], { prefix: desktop.lan.prefix });
  try {
    const window = await desktop.session.mainWindow(program.pid);
    const geometry = await desktop.session.geometry(window);

    const link = await linkOnScreen('shipped-link');
    assert.equal(parseLanLink(link).port, PREFERRED_PORT);
    assert.deepEqual(await desktop.lan.request(link, 'GET', 'list'), { status: 200, body: '{"files":[]}' });
    assert.equal(await listRows(await screenshot(desktop.session, 'shipped-empty'), geometry), 0);

    const answered = await upload(link, writeFile(desktop.session.folder('tmp'), 'note from the phone.txt', 300));
    await waitFor(
      'the received file on screen',
      async () => (await listRows(await screenshot(desktop.session, 'shipped-received'), geometry)) === 1,
      SCREEN_TIMEOUT_MS,
      200,
    );
    t.diagnostic(`received row on screen ${Date.now() - answered} ms after the upload was answered`);

    // An upload whose connection broke halfway and was resumed is listed once.
    const clip = path.join(desktop.session.folder('tmp'), 'clip from the phone.mp4');
    fs.writeFileSync(clip, crypto.randomBytes(3 * 1024 * 1024 + 17));
    await resumedUpload(link, clip, 1234567);
    await waitFor(
      'the resumed file on screen',
      async () => (await listRows(await screenshot(desktop.session, 'shipped-resumed'), geometry)) === 2,
      SCREEN_TIMEOUT_MS,
      200,
    );
    await sleep(2500); // two more polls: still one row for it
    assert.equal(await listRows(await screenshot(desktop.session, 'shipped-resumed-later'), geometry), 2);

    // A fresh page has nothing focused, so the first Tab lands on the first
    // button of the page, New code.
    await desktop.session.xdotool('windowfocus', '--sync', String(window));
    await desktop.session.xdotool('key', 'Tab');
    await desktop.session.xdotool('key', 'Return');
    const newLink = await linkOnScreen('shipped-new-code', (text) => text !== link);
    await assertCodeReplaced(link, newLink, []);
    const shot = await screenshot(desktop.session, 'shipped-after-new-code', { keep: true });
    assert.equal(await listRows(shot, geometry), 2, 'received list kept');
  } finally {
    program.kill('SIGTERM');
    await exited(program, 5000);
  }
});

// Counts the window page's status polls and notes each change of one list
// (the first cell of every row), so a test can tell which poll showed what.
function watchListPolls(probe, listId) {
  return probe.run(`
    const list = document.getElementById(${JSON.stringify(listId)});
    const invoke = window.sorvik.invoke;
    window.e2e = { polls: [], changes: [] };
    window.sorvik.invoke = (name, args) => {
      if (name === 'status') window.e2e.polls.push(Date.now());
      return invoke(name, args);
    };
    new MutationObserver(() => window.e2e.changes.push({
      at: Date.now(),
      polls: window.e2e.polls.length,
      firsts: [...list.children].map((item) => item.firstElementChild?.textContent ?? ''),
    })).observe(list, { childList: true });
    return null;`);
}

// The probe program inside the private network, showing the window page.
function startWindowPageProbe() {
  return desktop.session.startProbe({
    prefix: desktop.lan.prefix,
    env: { SORVIK_PROBE_PAGE: 'window' },
  });
}

// The first change of the watched list that `shows` accepts came with the
// first status poll started after `answeredAt`. Returns the poll times.
async function assertListedByNextPoll(t, probe, what, answeredAt, shows) {
  const { polls, changes } = await probe.run('return window.e2e;');
  const shown = changes.find((change) => shows(change.firsts));
  assert.ok(shown, `${what} listed`);
  const pollsBefore = polls.filter((at) => at < answeredAt).length;
  t.diagnostic(`${what} listed ${shown.at - answeredAt} ms after its request was answered`);
  assert.ok(shown.polls <= pollsBefore + 1, `${what} listed by the first poll after it arrived`);
  return polls;
}

test('the window page: both lists filled, each upload listed by the next poll, New code with space', async (t) => {
  if (desktop.lanError) return t.skip(`no network namespace: ${desktop.lanError.message}`);
  const probe = await startWindowPageProbe();
  try {
    const window = await desktop.session.mainWindow(probe.pid);
    const geometry = await desktop.session.geometry(window);
    const pageLink = () => probe.run("return document.getElementById('link').textContent || null;");
    const rows = (id) =>
      probe.run(`return [...document.querySelectorAll('#${id} li')].map((item) =>
        [...item.children].map((child) => child.textContent));`);
    const focused = () => probe.run('return document.activeElement?.id ?? null;');
    const stateText = () => probe.run("return document.getElementById('state').textContent;");
    const link = await waitFor('the link on the page', pageLink);

    // Offer three files through the page's own button and the real dialog.
    const toOffer = path.join(desktop.session.folder('home'), 'to offer');
    writeFile(toOffer, 'Holiday slides.pdf', 4404019);
    writeFile(toOffer, 'map <draft>.png', 1024);
    writeFile(toOffer, 'notes.txt', 1023);
    const [addX, addY] = await probe.run(`const box = document.getElementById('add').getBoundingClientRect();
      return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];`);
    await desktop.session.xdotool('mousemove', String(geometry.x + addX), String(geometry.y + addY));
    await desktop.session.xdotool('click', '1');
    const dialog = await waitFor(
      'the file dialog',
      async () => {
        const windows = await desktop.session.windows({ pid: probe.pid, title: 'Sorvik' });
        return windows.find((found) => found !== window);
      },
      DIALOG_TIMEOUT_MS,
    );
    await desktop.session.xdotool('windowfocus', '--sync', String(dialog));
    await sleep(500); // the chooser fills its file list after it is shown
    for (const [keys, pause] of [
      [['key', 'ctrl+l'], 150],
      [['type', '--delay', '20', `${toOffer}/`], 150],
      [['key', 'Return'], 700],
      [['key', 'ctrl+a'], 150],
      [['key', 'Return'], 150],
    ]) {
      await desktop.session.xdotool(...keys);
      await sleep(pause);
    }
    const offered = await waitFor('the offered files on the page', async () => {
      const shown = await rows('offered');
      return shown.length === 3 ? shown : null;
    });
    assert.deepEqual(offered.sort(), [
      ['Holiday slides.pdf', '4.2 MB', 'Remove'],
      ['map <draft>.png', '1.0 KB', 'Remove'],
      ['notes.txt', '1023 B', 'Remove'],
    ]);

    // Two uploads. The page notes when it asks for status and when each name
    // first appears in its list: the first poll that starts after an upload
    // was answered must list the file.
    // Two uploads: the first poll that starts after an upload was answered
    // must list the file.
    await watchListPolls(probe, 'received');
    const sent = [
      writeFile(desktop.session.folder('tmp'), 'Zoë’s photo.jpg', 1536),
      writeFile(desktop.session.folder('tmp'), 'voice memo.m4a', 10240),
    ];
    const answered = [];
    for (const file of sent) answered.push(await upload(link, file));
    const received = await waitFor('the received files on the page', async () => {
      const shown = await rows('received');
      return shown.length === 2 ? shown : null;
    });
    assert.deepEqual(received, [
      ['voice memo.m4a', '10 KB'],
      ['Zoë’s photo.jpg', '1.5 KB'],
    ]);
    let polls = [];
    for (const [index, file] of sent.entries()) {
      const name = path.basename(file);
      polls = await assertListedByNextPoll(t, probe, name, answered[index], (firsts) => firsts.includes(name));
    }
    const gaps = polls.slice(1).map((at, index) => at - polls[index]);
    t.diagnostic(`status polls ${gaps.join(', ')} ms apart`);
    assert.deepEqual(
      await probe.run(`return {
        empty: document.getElementById('received-empty').hidden,
        state: document.getElementById('state').textContent,
        on: document.getElementById('state').classList.contains('on'),
      };`),
      { empty: true, state: 'Phone connected', on: true },
    );

    // What the user sees: both lists drawn, and the QR code of the link shown.
    await sleep(500);
    const shot = await screenshot(desktop.session, 'both-lists', { keep: true });
    assert.equal(await listRows(shot, geometry), 5);
    assert.equal(await qrText(shot), link);

    // Keyboard only, from wherever the click and the dialog left the focus.
    await desktop.session.xdotool('windowfocus', '--sync', String(window));
    for (let tabs = 0; (await focused()) !== 'new-code'; tabs += 1) {
      if (tabs === MAX_TABS) assert.fail(`Tab never reached New code; focus on ${await focused()}`);
      await desktop.session.xdotool('key', 'Tab');
    }
    await desktop.session.xdotool('key', 'space');
    const newLink = await waitFor('a new link on the page', async () => {
      const text = await pageLink();
      return text !== link ? text : null;
    });
    assert.equal(await stateText(), 'Waiting for the phone', 'a new code drops the phone at once');
    assert.equal(await linkOnScreen('new-code', (text) => text !== link), newLink);
    await assertCodeReplaced(link, newLink, ['Holiday slides.pdf', 'map <draft>.png', 'notes.txt']);
    await waitFor('the phone connected again', async () => (await stateText()) === 'Phone connected');
    await sleep(1500); // a poll or two: an unchanged list must not take the focus away
    assert.equal(await focused(), 'new-code');

    // A file of a folder sent from the phone is listed by its path below the
    // receive folder.
    await upload(newLink, writeFile(desktop.session.folder('tmp'), 'a.jpg', 2048), 'Holiday/Day 1');
    const withFolder = await waitFor('the file of a folder on the page', async () => {
      const shown = await rows('received');
      return shown.length === 3 ? shown : null;
    });
    assert.deepEqual(withFolder[0], ['Holiday/Day 1/a.jpg', '2.0 KB']);
    await screenshot(desktop.session, 'after-new-code', { keep: true });
  } finally {
    await probe.stop();
  }
});

// Runs xclip on the test's display: the text on the CLIPBOARD selection.
async function clipboardText() {
  const { stdout } = await promisify(execFile)('xclip', ['-o', '-selection', 'clipboard'], {
    env: desktop.session.env(),
    timeout: 10000,
  });
  return stdout;
}

test('texts both ways: the phone\'s listed by the next poll and copied to the X clipboard, the window\'s on the phone', async (t) => {
  if (desktop.lanError) return t.skip(`no network namespace: ${desktop.lanError.message}`);
  const probe = await startWindowPageProbe();
  try {
    const window = await desktop.session.mainWindow(probe.pid);
    const geometry = await desktop.session.geometry(window);
    const link = await waitFor('the link on the page', () =>
      probe.run("return document.getElementById('link').textContent || null;"),
    );
    await watchListPolls(probe, 'received-texts');

    // The phone sends a text; it is listed by the first poll after the answer.
    const sent = 'Door code 4711 😀\nhttps://example.org/party?day=fri';
    const body = path.join(desktop.session.folder('tmp'), 'text.txt');
    fs.writeFileSync(body, sent);
    assert.deepEqual(await desktop.lan.request(link, 'POST', 'text', body), { status: 200, body: '{"id":1}' });
    const answered = Date.now();
    const rows = await waitFor('the text on the page', async () => {
      const shown = await probe.run(`return [...document.querySelectorAll('#received-texts li')].map((item) =>
        [...item.children].map((child) => child.textContent));`);
      return shown.length === 1 ? shown : null;
    });
    assert.deepEqual(rows, [[sent, 'Copy']]);
    await assertListedByNextPoll(t, probe, 'the text', answered, (firsts) => firsts.length > 0);

    // Nothing reached the clipboard by itself; a click on "Copy" puts it there.
    const before = await clipboardText().catch(() => '');
    assert.notEqual(before, sent);
    const [copyX, copyY] = await probe.run(`const box = document.querySelector('#received-texts button').getBoundingClientRect();
      return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];`);
    await desktop.session.xdotool('mousemove', String(geometry.x + copyX), String(geometry.y + copyY));
    await desktop.session.xdotool('click', '1');
    assert.equal(await waitFor('the text on the X clipboard', async () => {
      const text = await clipboardText().catch(() => null);
      return text === sent ? text : null;
    }), sent);

    // The window sends a text; the phone's next poll carries it.
    const offered = 'Wi-Fi: veltrane-guest / pass 9f!x';
    await probe.run(`document.getElementById('text').value = ${JSON.stringify(offered)};
      document.getElementById('send-text').click();
      return null;`);
    const list = await waitFor('the text in the phone\'s list', async () => {
      const answer = JSON.parse((await desktop.lan.request(link, 'GET', 'list?texts_after=0')).body);
      return answer.texts.length === 1 ? answer : null;
    });
    assert.deepEqual(list, { files: [], text_ids: [1], texts: [{ id: 1, text: offered }] });
    assert.deepEqual(await desktop.lan.request(link, 'GET', 'list'), { status: 200, body: '{"files":[]}' });
    await sleep(500);
    await screenshot(desktop.session, 'texts', { keep: true });
  } finally {
    await probe.stop();
  }
});
