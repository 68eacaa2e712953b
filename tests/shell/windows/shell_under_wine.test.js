// The real sorvik.exe under Wine, with the stand-in WebView2 runtime
// (tests/shell/windows/webview2_stand_in.cpp) beside a copy of it. The test acts as
// the page through the stand-in's control connection and reads what the
// window does: page files, navigation rules, the message channel, drops, the
// window's placement, the second start, the phone server, and the failures.
//
// SORVIK_WINDOWS_BUILD names build-windows/; WINEPREFIX and DISPLAY are the
// caller's (tools/windows-test). Inside a network namespace with a private
// address the window has a link, and the phone server is tested too.
'use strict';
const { test, before, after, describe } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const wine = '/usr/lib/wine/wine64';
const build = process.env.SORVIK_WINDOWS_BUILD;
const standIn = build && path.join(build, 'tests/shell/windows/stand-in/WebView2Loader.dll');
const reader = build && path.join(build, 'tests/shell/windows/sorvik_window_reader.exe');
const origin = 'https://sorvik.invalid/';
const startTimeoutMs = 90_000;
const answerTimeoutMs = 30_000;
// A wrong-origin or malformed message must stay without answer this long.
const silenceMs = 1500;

const windowsPath = (linuxPath) => 'Z:' + linuxPath.replaceAll('/', '\\');
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let temp;

// A copy of sorvik.exe in a folder of its own, with the stand-in beside it
// unless `loader` is false.
function programFolder(name, { loader = true } = {}) {
  const folder = path.join(temp, name);
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(path.join(build, 'sorvik.exe'), path.join(folder, 'sorvik.exe'));
  if (loader) fs.copyFileSync(standIn, path.join(folder, 'WebView2Loader.dll'));
  return folder;
}

function runWine(args, env = {}, cwd = undefined) {
  const child = spawn(wine, args, {
    cwd,
    env: { ...process.env, WINEDEBUG: '-all', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return { child, exited };
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A running sorvik.exe and its stand-in's connection: the records it sent,
// requests in the page's place, and the messages the program posted.
class Program {
  static async start(folder, env = {}, args = []) {
    const program = new Program();
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const connected = new Promise((resolve) => server.once('connection', resolve));
    program.run = runWine([path.join(folder, 'sorvik.exe'), ...args], {
      SORVIK_STAND_IN_PORT: String(server.address().port),
      ...env,
    });
    let socket;
    try {
      socket = await withTimeout(connected, startTimeoutMs, 'the stand-in connecting');
    } catch (error) {
      // A copy left running would hold the single-instance guard against
      // every later test.
      program.run.child.kill('SIGKILL');
      await program.run.exited;
      throw error;
    } finally {
      server.close();
    }
    program.socket = socket;
    readline.createInterface({ input: socket }).on('line', (line) => program.take(JSON.parse(line)));
    return program;
  }

  constructor() {
    this.records = [];
    this.waiters = [];
    this.answers = new Map();
    this.nextId = 1;
  }

  take(message) {
    if (message.record === undefined) {
      const answer = this.answers.get(message.id);
      this.answers.delete(message.id);
      if (answer) answer(message);
      return;
    }
    this.records.push(message);
    for (const waiter of [...this.waiters]) waiter();
  }

  // The first record since `from` that `match` accepts.
  async record(match, from = 0) {
    const find = () => this.records.slice(from).find(match);
    await withTimeout(
      new Promise((resolve) => {
        const check = () => {
          if (find() === undefined) return;
          this.waiters = this.waiters.filter((waiter) => waiter !== check);
          resolve();
        };
        this.waiters.push(check);
        check();
      }),
      answerTimeoutMs,
      'a record',
    );
    return find();
  }

  ask(request) {
    const id = this.nextId++;
    const answered = new Promise((resolve) => this.answers.set(id, resolve));
    this.socket.write(JSON.stringify({ ...request, id }) + '\n');
    return withTimeout(answered, answerTimeoutMs, `the answer to ${request.do}`);
  }

  // Posts a message as the page would; answers the parsed messages the
  // program posted back within `wanted` (by count) or none after silence.
  async post(message, { wanted = 1, source = origin + 'index.html', files } = {}) {
    const from = this.records.length;
    const sent = typeof message === 'string' ? { string: message } : { json: message };
    await this.ask({ do: 'message', source, files, ...sent });
    if (wanted === 0) {
      await delay(silenceMs);
      return this.records.slice(from).filter((record) => record.record === 'post');
    }
    const posts = () => this.records.slice(from).filter((record) => record.record === 'post');
    await this.record(() => posts().length >= wanted, from);
    return posts().map((record) => JSON.parse(record.json));
  }

  // The reply to this call, found by its id: calls may overlap.
  async call(command, args) {
    const id = this.nextId++ * 1000;
    const from = this.records.length;
    const message = JSON.stringify({ id, command, args: args ?? null });
    await this.ask({ do: 'message', source: origin + 'index.html', string: message });
    const isReply = (record) => record.record === 'post' && JSON.parse(record.json).id === id;
    return JSON.parse((await this.record(isReply, from)).json);
  }

  async stop() {
    if (this.socket) this.socket.destroy();
    if (this.run.child.exitCode === null) this.run.child.kill('SIGKILL');
    await this.run.exited;
  }
}

// The error log in the Wine user's temporary folder (Wine names it
// C:\users\<user>\Temp, Windows ...\AppData\Local\Temp).
function errorLogs() {
  const users = path.join(process.env.WINEPREFIX, 'drive_c/users');
  return fs
    .readdirSync(users)
    .flatMap((user) => ['Temp', 'AppData/Local/Temp'].map((temp) => path.join(users, user, temp, 'sorvik-error.log')))
    .filter((file) => fs.existsSync(file));
}

function readErrorLog() {
  return errorLogs()
    .map((file) => fs.readFileSync(file, 'utf8'))
    .join('');
}

function removeErrorLogs() {
  for (const file of errorLogs()) fs.rmSync(file);
}

// The dialog on screen (a message box or a file dialog), read by the reader,
// which presses `button` after typing `typed` into its first edit field.
async function dialog(seconds, button, typed) {
  const args = [reader, 'dialog', String(seconds)];
  if (button) args.push(button);
  if (typed) args.push(typed);
  const run = runWine(args);
  let output = '';
  run.child.stdout.on('data', (part) => (output += part));
  await run.exited;
  return JSON.parse(output.trim().split('\n').pop());
}

// A second start of `program` with `args`, in the folder `cwd`: it must hand
// over (or not) and end with status 0 at once, before any other service starts.
async function secondStart(program, args, cwd = undefined) {
  const started = process.hrtime.bigint();
  // A port nobody listens on: a second copy that got as far as the web view
  // would not find the test.
  const second = runWine([program, ...args], { SORVIK_STAND_IN_PORT: '9' }, cwd);
  const code = await withTimeout(second.exited, 30_000, 'the second start');
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  assert.strictEqual(code, 0);
  console.log(`second start ended with status 0 after ${seconds.toFixed(2)} s (Wine's own start included)`);
}

// The window back from minimised, visible, once the hand-over has been taken
// (the running copy restores it while the second start ends).
async function untilRestored(program) {
  let window;
  for (let attempt = 0; attempt < 100; ++attempt) {
    window = await program.ask({ do: 'window' });
    if (!window.iconic) break;
    await delay(100);
  }
  assert.strictEqual(window.iconic, false);
  assert.strictEqual(window.visible, true);
}

before(() => {
  assert.ok(build, 'SORVIK_WINDOWS_BUILD names the Windows build folder');
  assert.ok(process.env.DISPLAY, 'the window needs a display');
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvik-shell-wine-'));
});

after(() => {
  if (temp) fs.rmSync(temp, { recursive: true, force: true });
});

// Windows reads the manifest embedded in the program (UTF-8 text in its
// resources): receive folders and offered files deeper than 260 characters
// must not fail where the system allows long paths.
test('the program declares itself aware of long paths', () => {
  const program = fs.readFileSync(path.join(build, 'sorvik.exe')).toString('latin1');
  assert.match(program, /<longPathAware xmlns="http:\/\/schemas\.microsoft\.com\/SMI\/2016\/WindowsSettings">true<\/longPathAware>/);
});

describe('the window with the stand-in runtime', () => {
  let program;

  before(async () => {
    // The runtime takes the bridge script late, as a busy machine's does.
    program = await Program.start(programFolder('running'), { SORVIK_STAND_IN_SCRIPT_DELAY: '800' });
    await program.record((record) => record.record === 'navigate');
  });

  after(async () => {
    if (program) await program.stop();
  });

  test('the web view is set up before the page loads', async () => {
    const kinds = program.records.map((record) => record.record);
    const environment = program.records.find((record) => record.record === 'environment');
    // The browser profile is the machine's own, never carried by a roaming profile.
    assert.match(environment.user_data, /\\AppData\\Local\\com\.veltrane\.sorvik\\WebView2$/);
    assert.strictEqual(program.records.find((record) => record.record === 'controller').class, 'com.veltrane.sorvik');
    const settings = Object.fromEntries(
      program.records.filter((record) => record.record === 'settings').map((record) => [record.name, record.value]),
    );
    assert.deepStrictEqual(
      { ...settings },
      {
        dev_tools: false,
        context_menus: false,
        status_bar: false,
        zoom_control: false,
        host_objects: false,
        accelerator_keys: false,
        pinch_zoom: false,
      },
    );
    // The page's own dark background from the first frame, never white.
    const background = program.records.find((record) => record.record === 'background');
    assert.deepStrictEqual({ ...background }, { record: 'background', a: 255, r: 0x17, g: 0x17, b: 0x17 });
    assert.ok(kinds.indexOf('background') < kinds.indexOf('navigate'));
    assert.strictEqual(program.records.find((record) => record.record === 'filter').uri, 'https://sorvik.invalid/*');
    assert.match(program.records.find((record) => record.record === 'script').source, /window\.chrome\.webview/);
    assert.strictEqual(program.records.find((record) => record.record === 'navigate').uri, origin + 'index.html');
    // The bridge is in place, as the runtime confirmed, before the first navigation.
    assert.ok(kinds.indexOf('script_added') !== -1);
    assert.ok(kinds.indexOf('script_added') < kinds.indexOf('navigate'));
  });

  test('page files come from memory with their types and policy', async () => {
    const policy =
      "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self'; connect-src 'none'";
    const cases = [
      { uri: origin + 'index.html', status: 200, type: 'text/html; charset=utf-8', body: /<title>Sorvik<\/title>/ },
      { uri: origin, status: 200, type: 'text/html; charset=utf-8', body: /<title>Sorvik<\/title>/ },
      { uri: origin + 'style.css', status: 200, type: 'text/css; charset=utf-8', body: /--accent/ },
      { uri: origin + 'app.js', status: 200, type: 'text/javascript; charset=utf-8', body: /sorvik/ },
      { uri: origin + 'qr.js', status: 200, type: 'text/javascript; charset=utf-8', body: /qrcode/ },
      { uri: origin + 'logo.png', status: 200, type: 'image/png', body: /^\x89PNG/ },
      { uri: origin + 'app.js?v=2', status: 200, type: 'text/javascript; charset=utf-8', body: /sorvik/ },
      { uri: origin + 'index.html#top', status: 200, type: 'text/html; charset=utf-8', body: /<title>/ },
      { uri: origin + 'missing.js', status: 404 },
      { uri: origin + '../index.html', status: 404 },
      { uri: origin + '%2e%2e/index.html', status: 404 },
      { uri: origin + 'page/../index.html', status: 404 },
      { uri: 'https://example.com/index.html', status: 404 },
    ];
    for (const { uri, status, type, body } of cases) {
      const answer = await program.ask({ do: 'resource', uri });
      assert.ok(answer.response, uri);
      assert.strictEqual(answer.response.status, status, uri);
      if (status !== 200) continue;
      const headers = Object.fromEntries(
        answer.response.headers.split('\r\n').map((line) => [line.split(': ')[0].toLowerCase(), line.slice(line.indexOf(': ') + 2)]),
      );
      assert.strictEqual(headers['content-type'], type, uri);
      assert.strictEqual(headers['content-security-policy'], policy, uri);
      assert.strictEqual(headers['x-content-type-options'], 'nosniff', uri);
      assert.match(Buffer.from(answer.response.body, 'base64').toString('latin1'), body, uri);
    }
  });

  test('only the page itself is shown; new windows are refused', async () => {
    const cases = [
      [origin + 'index.html', false],
      ['HTTPS://SORVIK.INVALID/index.html', false],
      [origin + 'style.css?x=1', false],
      ['http://sorvik.invalid/index.html', true],
      ['https://sorvik.invalid.example.com/index.html', true],
      ['https://sorvik.invalid@example.com/', true],
      ['https://sorvik.invalidx/index.html', true],
      ['https://example.com/', true],
      ['file:///C:/windows/win.ini', true],
      ['about:blank', true],
    ];
    for (const [uri, cancel] of cases) {
      assert.strictEqual((await program.ask({ do: 'navigation', uri })).cancel, cancel, uri);
    }
    for (const uri of ['https://veltrane.com/sorvik', origin + 'index.html']) {
      const answer = await program.ask({ do: 'new_window', uri });
      assert.deepStrictEqual(answer, { id: answer.id, handled: true, window_given: false }, uri);
    }
  });

  test('commands round-trip through the message channel', async () => {
    const status = await program.call('status');
    assert.deepStrictEqual(Object.keys(status.result).slice(0, 5), ['link', 'connected', 'folder', 'offered', 'received']);
    assert.match(status.result.folder, /\\Downloads\\Sorvik$/);
    // The phone server runs, so the window gives Windows' firewall advice.
    assert.strictEqual(
      status.result.firewall,
      'If the phone cannot connect, allow Sorvik on private networks in Windows Firewall.',
    );
    assert.deepStrictEqual(status.result.offered, []);

    const cases = [
      ['new_code', null, { result: null }],
      ['remove_file', { id: 12345 }, { result: null }],
      ['remove_file', { id: 'x' }, { error: /./ }],
      ['no_such_command', null, { error: /./ }],
    ];
    for (const [command, args, expected] of cases) {
      const reply = await program.call(command, args);
      if ('result' in expected) assert.deepStrictEqual(reply.result, expected.result, command);
      else assert.match(reply.error, expected.error, command);
    }
    if (status.result.link !== null) {
      const renewed = await program.call('status');
      assert.notStrictEqual(renewed.result.link, status.result.link, 'new_code made a new link');
    }
  });

  test('the dialog commands answer once their dialog closes', async () => {
    const chosen = path.join(temp, 'chosen');
    fs.mkdirSync(path.join(chosen, 'new receive folder'), { recursive: true });
    fs.writeFileSync(path.join(chosen, 'picked é.txt'), 'picked');
    const cases = [
      { command: 'pick_files', title: 'Open', button: 'Cancel' },
      { command: 'pick_files', title: 'Open', button: '&Open', typed: windowsPath(path.join(chosen, 'picked é.txt')) },
      { command: 'change_folder', title: 'Select Folder', button: 'Cancel' },
      { command: 'change_folder', title: 'Select Folder', button: '&Open', typed: windowsPath(path.join(chosen, 'new receive folder')) },
    ];
    for (const { command, title, button, typed } of cases) {
      const reply = program.call(command);
      const shown = await dialog(30, button, typed);
      assert.strictEqual(shown.title, title, command);
      // Wine's folder dialog may first open the typed folder; choosing it then
      // takes one more press.
      const settled = await Promise.race([reply, delay(3000).then(() => null)]);
      if (settled === null) await dialog(10, button);
      assert.strictEqual((await reply).result, null, `${command} ${button}`);
    }
    const status = await program.call('status');
    assert.ok(status.result.offered.some((file) => file.name === 'picked é.txt'), 'the picked file is offered');
    assert.match(status.result.folder, /\\chosen\\new receive folder$/);
  });

  test('one dialog at a time: a second click while one is open opens none', async () => {
    const cases = [
      ['pick_files', 'pick_files', 'Open'],
      ['pick_files', 'change_folder', 'Open'],
      ['change_folder', 'pick_files', 'Select Folder'],
    ];
    for (const [first, second, title] of cases) {
      const firstReply = program.call(first);
      // The first dialog is on screen before the second click.
      const shown = await dialog(30);
      assert.strictEqual(shown.title, title, first);
      assert.strictEqual((await program.call(second)).result, null, `${second} while ${first} is open`);
      assert.strictEqual((await dialog(30, 'Cancel')).title, title);
      assert.strictEqual((await firstReply).result, null);
      assert.strictEqual((await dialog(2)).title, null, `no second dialog after ${first}, ${second}`);
    }
  });

  test('"Open folder" and the website open outside the page\'s message handler', async () => {
    // The runtime does not let its event handlers re-enter it, and the
    // opener may wait while Explorer or the browser starts.
    assert.strictEqual((await program.ask({ do: 'watch_opener' })).watching, true);
    for (const command of ['open_folder', 'open_website']) {
      const from = program.records.length;
      assert.strictEqual((await program.call(command)).result, null, command);
      await program.record((record) => record.record === 'shell_execute', from);
      const opened = program.records.slice(from).find((record) => record.record === 'shell_execute');
      assert.strictEqual(opened.inside_message, false, `${command} opened ${opened.file} inside the handler`);
    }
  });

  test('messages from elsewhere, or that are not text, get no answer', async () => {
    const call = JSON.stringify({ id: 77, command: 'status', args: null });
    const cases = [
      [call, { source: 'https://example.com/index.html' }],
      [call, { source: 'https://sorvik.invalid.example.com/index.html' }],
      [call, { source: 'http://sorvik.invalid/index.html' }],
      [{ id: 77, command: 'status', args: null }, {}],
      [77, {}],
    ];
    for (const [message, options] of cases) {
      assert.deepStrictEqual(await program.post(message, { ...options, wanted: 0 }), [], JSON.stringify(message));
    }
  });

  test('drags and a drop become events; folders are skipped', async () => {
    const dropped = path.join(temp, 'dropped');
    fs.mkdirSync(path.join(dropped, 'a folder'), { recursive: true });
    fs.writeFileSync(path.join(dropped, '日本語.txt'), 'nihongo');
    fs.writeFileSync(path.join(dropped, 'plain.bin'), Buffer.alloc(1500));
    const files = ['日本語.txt', 'a folder', 'plain.bin'].map((name) => windowsPath(path.join(dropped, name)));
    const cases = [
      [{ drag: 'enter' }, [], [{ event: 'dragging', payload: true }]],
      [{ drag: 'leave' }, [], [{ event: 'dragging', payload: false }]],
      [{ drag: 'enter' }, files, [{ event: 'dragging', payload: true }]],
      [
        { drag: 'drop' },
        files,
        [
          { event: 'dragging', payload: false },
          { event: 'skipped', payload: 1 },
        ],
      ],
    ];
    for (const [message, attached, events] of cases) {
      const posted = await program.post(JSON.stringify(message), { files: attached, wanted: events.length });
      assert.deepStrictEqual(posted, events, JSON.stringify(message));
    }
    const status = await program.call('status');
    assert.deepStrictEqual(
      status.result.offered
        .filter((file) => ['日本語.txt', 'a folder', 'plain.bin'].includes(file.name))
        .map((file) => [file.name, file.size]),
      [
        ['日本語.txt', 7],
        ['plain.bin', 1500],
      ],
    );
  });

  test('the window: class, title, size, limits and placement', async () => {
    const window = await program.ask({ do: 'window' });
    const width = (rect) => rect.right - rect.left;
    const height = (rect) => rect.bottom - rect.top;
    const scale = window.dpi / 96;
    assert.strictEqual(window.class, 'com.veltrane.sorvik');
    assert.strictEqual(window.title, 'Sorvik');
    assert.ok(window.visible);
    assert.deepStrictEqual([width(window.client), height(window.client)], [Math.round(820 * scale), Math.round(600 * scale)]);
    // Centred on the work area, to the pixel of rounding.
    const work = window.work_area;
    assert.ok(Math.abs(window.outer.left - work.left - (width(work) - width(window.outer)) / 2) <= 1);
    assert.ok(Math.abs(window.outer.top - work.top - (height(work) - height(window.outer)) / 2) <= 1);
    // No smaller than 680 × 560 inside.
    const frame = [width(window.outer) - width(window.client), height(window.outer) - height(window.client)];
    assert.deepStrictEqual(
      [window.min_track.width, window.min_track.height],
      [Math.round(680 * scale) + frame[0], Math.round(560 * scale) + frame[1]],
    );
    const shrunk = await program.ask({ do: 'resize', width: 200, height: 150 });
    assert.deepStrictEqual([width(shrunk.client), height(shrunk.client)], [Math.round(680 * scale), Math.round(560 * scale)]);
    const bounds = program.records.filter((record) => record.record === 'bounds').pop();
    assert.deepStrictEqual([bounds.right - bounds.left, bounds.bottom - bounds.top], [width(shrunk.client), height(shrunk.client)]);
  });

  test('a message posted from outside with our number and any parameters does no harm', async () => {
    const cases = [
      { wparam: 0, lparam: 0 },
      { wparam: 0, lparam: 1 },
      { wparam: 7, lparam: 0x7fff0000 },
    ];
    for (const parameters of cases) {
      assert.strictEqual((await program.ask({ do: 'stray_message', ...parameters })).posted, true);
      const status = await program.call('status');
      assert.ok(status.result, JSON.stringify(parameters));
    }
  });

  test('a second start without files brings the minimised window back and ends at once', async () => {
    const from = program.records.length;
    assert.strictEqual((await program.ask({ do: 'minimize' })).iconic, true);
    // Minimised, the view is hidden so the runtime stops painting it.
    await program.record((record) => record.record === 'visible' && record.value === false, from);
    const environments = program.records.filter((record) => record.record === 'environment').length;
    const restoring = program.records.length;
    await secondStart(path.join(temp, 'running', 'sorvik.exe'), []);
    await untilRestored(program);
    await program.record((record) => record.record === 'visible' && record.value === true, restoring);
    // Nothing of the second copy reached the web view, and the page is told nothing.
    assert.strictEqual(program.records.filter((record) => record.record === 'environment').length, environments);
    assert.deepStrictEqual(program.records.slice(from).filter((record) => record.record === 'post'), []);
  });

  test('the phone server of the same program: an upload and a download', async (context) => {
    const status = await program.call('status');
    if (status.result.link === null) {
      context.skip('no private address here (tools/windows-test runs this in a namespace as root)');
      return;
    }
    const link = new URL(status.result.link);
    const base = `http://127.0.0.1:${link.port}${link.pathname}`;
    const request = (method, route, body) =>
      new Promise((resolve, reject) => {
        const outgoing = http.request(base + route, { method, headers: body ? { 'Content-Length': body.length } : {} }, (response) => {
          const parts = [];
          response.on('data', (part) => parts.push(part));
          response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(parts) }));
        });
        outgoing.on('error', reject);
        outgoing.end(body);
      });
    const content = Buffer.from('from the phone ' + 'x'.repeat(100_000));
    const upload = await request('POST', 'upload?name=' + encodeURIComponent('phone photo é.jpg'), content);
    assert.strictEqual(upload.status, 200);
    assert.deepStrictEqual(JSON.parse(upload.body), { name: 'phone photo é.jpg' });
    const after = await program.call('status');
    const received = after.result.received[0];
    assert.deepStrictEqual([received.name, received.size], ['phone photo é.jpg', content.length]);

    const list = JSON.parse((await request('GET', 'list')).body);
    const offered = list.files.find((file) => file.name === '日本語.txt');
    assert.ok(offered, 'the dropped file is offered to the phone');
    const download = await request('GET', 'file/' + offered.id);
    assert.strictEqual(download.status, 200);
    assert.strictEqual(download.body.toString(), 'nihongo');
  });
});

// A copy still setting up (its runtime slow to start) has taken the guard but
// has no window to hand over to: a second start must still end at once, and
// the first must carry on and take later hand-overs once its window exists.
describe('a second start while the first has no window yet', () => {
  let program;

  after(async () => {
    if (program) await program.stop();
  });

  test('the hand-over is ignored until the window exists, then taken', async () => {
    const folder = programFolder('early');
    const exe = path.join(folder, 'sorvik.exe');
    program = await Program.start(folder, { SORVIK_STAND_IN_HOLD: 'environment' });
    await program.record((record) => record.record === 'environment_held');

    await secondStart(exe, ['C:\\some\\early.txt']);
    // The first copy is still running, still without a window.
    assert.strictEqual(program.run.child.exitCode, null);
    assert.strictEqual((await program.ask({ do: 'window' })).error, 'no controller');

    assert.strictEqual((await program.ask({ do: 'release_environment' })).released, true);
    await program.record((record) => record.record === 'navigate');
    const shown = await program.ask({ do: 'window' });
    assert.strictEqual(shown.class, 'com.veltrane.sorvik');
    assert.strictEqual(shown.visible, true);

    assert.strictEqual((await program.ask({ do: 'minimize' })).iconic, true);
    await secondStart(exe, ['C:\\some\\later.txt']);
    await untilRestored(program);
    const status = await program.call('status');
    assert.deepStrictEqual(
      status.result.offered.filter((file) => ['early.txt', 'later.txt'].includes(file.name)),
      [],
    );
  });
});

// The runtime's processes die on real machines (a killed renderer, an
// updated or crashed browser process): the window comes back, but never in a
// loop.
describe('the runtime failing', () => {
  let program;

  after(async () => {
    if (program) await program.stop();
  });

  test('the page reloads, the web view is made anew, and repeated failures end the program', async () => {
    removeErrorLogs();
    program = await Program.start(programFolder('failing runtime'));
    await program.record((record) => record.record === 'navigate');
    const BROWSER_PROCESS_EXITED = 0;
    const RENDER_PROCESS_EXITED = 1;
    const RENDER_PROCESS_UNRESPONSIVE = 2;
    const GPU_PROCESS_EXITED = 6;
    const kinds = (from) => program.records.slice(from).map((record) => record.record);
    const cases = [
      { kind: RENDER_PROCESS_EXITED, then: ['reload'] },
      { kind: GPU_PROCESS_EXITED, then: [] },
      { kind: BROWSER_PROCESS_EXITED, then: ['close', 'environment', 'controller', 'script_added', 'navigate'] },
      { kind: RENDER_PROCESS_UNRESPONSIVE, then: ['reload'] },
    ];
    for (const { kind, then } of cases) {
      const from = program.records.length;
      assert.strictEqual((await program.ask({ do: 'process_failed', kind })).result, 0);
      if (then.length > 0) await program.record((record) => record.record === then.at(-1), from);
      else await delay(silenceMs);
      const seen = kinds(from).filter((record) => [...then, 'reload', 'environment', 'navigate'].includes(record));
      assert.deepStrictEqual([...new Set(seen)], then, `kind ${kind}`);
    }
    // The web view made anew answers the page as before.
    assert.ok((await program.call('status')).result);

    // A fourth failure within the minute: no more reloading, the user is told.
    const from = program.records.length;
    await program.ask({ do: 'process_failed', kind: RENDER_PROCESS_EXITED });
    const shown = await dialog(30, 'OK');
    assert.strictEqual(shown.title, 'Sorvik');
    assert.match(shown.texts.join('\n'), /stopped working[\s\S]*failed again and again[\s\S]*sorvik-error\.log/);
    const code = await withTimeout(program.run.exited, startTimeoutMs, 'the program ending');
    assert.notStrictEqual(code, 0);
    assert.ok(!kinds(from).includes('reload'));
    assert.match(readErrorLog(), /failed again and again/);
  });
});

// The receive folder as the program names it, on this machine's side.
function linuxPath(windowsPath) {
  const drive = windowsPath.slice(0, 2).toUpperCase();
  const rest = windowsPath.slice(2).replaceAll('\\', '/');
  if (drive === 'Z:') return rest;
  assert.strictEqual(drive, 'C:', windowsPath);
  return path.join(process.env.WINEPREFIX, 'drive_c', rest);
}

// Log-off, shut-down and the Restart Manager end the program without its
// event loop ending: the close sequence must run all the same.
describe('the session ending', () => {
  let program;

  after(async () => {
    if (program) await program.stop();
  });

  test("a kept upload's part file is gone once the session ends", async (context) => {
    program = await Program.start(programFolder('session'));
    await program.record((record) => record.record === 'navigate');
    const status = await program.call('status');
    if (status.result.link === null) {
      context.skip('no private address here (tools/windows-test runs this in a namespace as root)');
      return;
    }
    const link = new URL(status.result.link);
    const folder = linuxPath(status.result.folder);
    const partFiles = () =>
      fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith('.part')) : [];
    const before = partFiles();
    // The first of two pieces: the upload is kept, waiting for the second.
    const key = 'b'.repeat(32);
    const piece = await new Promise((resolve, reject) => {
      const outgoing = http.request(
        `http://127.0.0.1:${link.port}${link.pathname}upload?name=session.bin&key=${key}&size=4&offset=0`,
        { method: 'POST', headers: { 'Content-Length': 2 } },
        (response) => {
          response.resume();
          response.on('end', () => resolve(response.statusCode));
        },
      );
      outgoing.on('error', reject);
      outgoing.end('ab');
    });
    assert.strictEqual(piece, 200);
    assert.strictEqual(partFiles().length, before.length + 1, 'the kept upload has its part file');

    const ENDSESSION_LOGOFF = 0x80000000;
    assert.strictEqual((await program.ask({ do: 'end_session', reason: ENDSESSION_LOGOFF })).agreed, true);
    assert.deepStrictEqual(partFiles(), before);
  });
});

describe('notifications of what arrives', () => {
  let program;

  after(async () => {
    if (program) await program.stop();
  });

  test('files sent while the window is minimised: one balloon on the program\'s icon, a click brings the window back, the icon goes at the end', async (context) => {
    program = await Program.start(programFolder('notify'));
    await program.record((record) => record.record === 'navigate');
    const status = await program.call('status');
    if (status.result.link === null) {
      context.skip('no private address here (tools/windows-test runs this in a namespace as root)');
      return;
    }
    assert.strictEqual((await program.ask({ do: 'watch_notify_icon' })).watching, true);
    assert.strictEqual((await program.ask({ do: 'minimize' })).iconic, true);
    await program.ask({ do: 'deactivate' });
    const link = new URL(status.result.link);
    const from = program.records.length;
    for (const name of ['one.jpg', 'two.jpg']) {
      const answer = await new Promise((resolve, reject) => {
        const outgoing = http.request(
          `http://127.0.0.1:${link.port}${link.pathname}upload?name=${name}`,
          { method: 'POST', headers: { 'Content-Length': 3 } },
          (response) => {
            response.resume();
            response.on('end', () => resolve(response.statusCode));
          },
        );
        outgoing.on('error', reject);
        outgoing.end('abc');
      });
      assert.strictEqual(answer, 200);
    }
    await program.record((record) => record.record === 'notify_icon' && record.message === 'modify', from).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(program.records.slice(from))}`);
    });
    const icons = program.records.slice(from).filter((record) => record.record === 'notify_icon');
    assert.deepStrictEqual(icons[0], { record: 'notify_icon', message: 'add', callback: true, icon: true, tip: 'Sorvik' });
    const balloons = icons.filter((record) => record.message === 'modify');
    assert.deepStrictEqual(balloons, [
      { record: 'notify_icon', message: 'modify', info_title: '2 files from 127.0.0.1', info: ' ', balloon_icon: true },
    ]);

    const clicked = await program.ask({ do: 'click_notify_icon' });
    assert.strictEqual(clicked.iconic, false, 'the window is back');

    const ENDSESSION_LOGOFF = 0x80000000;
    const ending = program.records.length;
    assert.strictEqual((await program.ask({ do: 'end_session', reason: ENDSESSION_LOGOFF })).agreed, true);
    await program.record((record) => record.record === 'notify_icon' && record.message === 'delete', ending);
  });
});

describe('files given to Sorvik', () => {
  let program;

  after(async () => {
    if (program) await program.stop();
  });

  test('at the first start are offered once the window exists', async () => {
    const given = path.join(temp, 'given');
    fs.mkdirSync(given, { recursive: true });
    fs.writeFileSync(path.join(given, 'first start.txt'), 'first');
    program = await Program.start(programFolder('given'), {}, [windowsPath(path.join(given, 'first start.txt'))]);
    // The page hears of them as of a drop, and its next status has them.
    const isPost = (record) => record.record === 'post';
    await program.record((record) => isPost(record) && JSON.parse(record.json).event === 'skipped');
    assert.deepStrictEqual(
      program.records.filter(isPost).map((record) => JSON.parse(record.json)),
      [
        { event: 'dragging', payload: false },
        { event: 'skipped', payload: 0 },
      ],
    );
    const status = await program.call('status');
    assert.deepStrictEqual(
      status.result.offered.map((file) => [file.name, file.size]),
      [['first start.txt', 5]],
    );
  });

  test('a second start hands its files over, brings the minimised window back and ends at once', async () => {
    const handed = path.join(temp, 'handed');
    fs.mkdirSync(path.join(handed, 'a folder'), { recursive: true });
    fs.writeFileSync(path.join(handed, 'a.txt'), 'aaa');
    fs.writeFileSync(path.join(handed, 'b.txt'), 'bb');
    assert.strictEqual((await program.ask({ do: 'minimize' })).iconic, true);
    const environments = program.records.filter((record) => record.record === 'environment').length;
    const from = program.records.length;
    // Relative names: the running copy finds them in the second start's folder.
    await secondStart(path.join(temp, 'given', 'sorvik.exe'), ['a.txt', 'a folder', 'b.txt'], handed);
    await untilRestored(program);
    // Offered as a drop of the same paths is: the folder counts as skipped.
    const isPost = (record) => record.record === 'post';
    await program.record((record) => isPost(record) && JSON.parse(record.json).event === 'skipped', from);
    assert.deepStrictEqual(
      program.records.slice(from).filter(isPost).map((record) => JSON.parse(record.json)),
      [
        { event: 'dragging', payload: false },
        { event: 'skipped', payload: 1 },
      ],
    );
    // Nothing of the second copy reached the web view.
    assert.strictEqual(program.records.filter((record) => record.record === 'environment').length, environments);
    const status = await program.call('status');
    assert.deepStrictEqual(
      status.result.offered
        .filter((file) => ['a.txt', 'a folder', 'b.txt'].includes(file.name))
        .map((file) => [file.name, file.size]),
      [
        ['a.txt', 3],
        ['b.txt', 2],
      ],
    );
  });
});

describe('failures', () => {
  const runtimeMessage = /Could not find the WebView2 Runtime\.[\s\S]*another user account/;
  const logPlace = /The error log is .*sorvik-error\.log\./;
  const cases = [
    {
      name: 'the loader missing',
      loader: false,
      box: /Sorvik could not open its window\.[\s\S]*The file .*\\failing the loader missing\\WebView2Loader\.dll is missing\./,
      log: /Failed to setup app: .*WebView2Loader\.dll/,
    },
    { name: 'the runtime missing', failure: 'runtime_missing', box: runtimeMessage, log: /Failed to setup app: .*0x80070002/ },
    {
      name: 'access denied',
      failure: 'access_denied',
      box: /Sorvik could not open its window\.[\s\S]*Windows refused access[\s\S]*0x80070005/,
      log: /Failed to setup app: .*environment.*0x80070005/,
    },
    {
      name: 'the data folder in use with other settings',
      failure: 'invalid_state',
      box: /Sorvik could not open its window\.[\s\S]*in use with other settings[\s\S]*0x8007139F/,
      log: /Failed to setup app: .*environment.*0x8007139F/,
    },
    {
      name: 'the controller failing',
      failure: 'controller_failed',
      box: /Sorvik could not open its window\.[\s\S]*could not show the window[\s\S]*0x80004005/,
      log: /Failed to setup app: .*controller.*0x80004005/,
    },
  ];
  for (const { name, loader = true, failure, box, log } of cases) {
    test(name, async () => {
      removeErrorLogs();
      const folder = programFolder('failing ' + name, { loader });
      const run = runWine([path.join(folder, 'sorvik.exe')], failure ? { SORVIK_STAND_IN_FAILURE: failure } : {});
      const runtime = box === runtimeMessage;
      const shown = await dialog(60, runtime ? '&No' : 'OK');
      assert.strictEqual(shown.title, 'Sorvik');
      const text = shown.texts.join('\n');
      assert.match(text, box);
      if (runtime) assert.match(text, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
      else assert.match(text, logPlace);
      const code = await withTimeout(run.exited, startTimeoutMs, 'the failing start');
      assert.notStrictEqual(code, 0);
      assert.match(readErrorLog(), log);
    });
  }
});
