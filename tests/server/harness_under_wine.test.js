// The Windows build of the phone server, run under Wine on 127.0.0.1 and
// driven from Linux: the page, the list, Windows-unsafe upload names, 200 MB
// each way byte-exact, and a part file that never replaces what is there.
// SORVIK_WINDOWS_HARNESS names sorvik_server_harness.exe; WINEPREFIX is the
// caller's fresh prefix.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const wine = '/usr/lib/wine/wine64';
const harnessPath = process.env.SORVIK_WINDOWS_HARNESS;
const bigSize = 200 * 1024 * 1024;
const chunkSize = 1024 * 1024;
const startTimeoutMs = 120_000;
const requestTimeoutMs = 300_000;

// Wine shows the Linux root as drive Z:.
const windowsPath = (linuxPath) => 'Z:' + linuxPath.replaceAll('/', '\\');

let temp;
let received;
let harness;
let lines;
let base;

function nextLine() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the harness did not answer')), startTimeoutMs);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
}

async function command(text) {
  const answer = nextLine();
  harness.stdin.write(text + '\n');
  return answer;
}

// One request; the body is a Buffer, a file path to stream, or nothing.
// Answers { status, headers, body } or, with `sink`, streams the body there.
function request(method, route, { body, bodyFile, sink } = {}) {
  return new Promise((resolve, reject) => {
    const headers = {};
    if (body !== undefined) headers['Content-Length'] = body.length;
    if (bodyFile !== undefined) headers['Content-Length'] = fs.statSync(bodyFile).size;
    const outgoing = http.request(base + route, { method, headers, timeout: requestTimeoutMs }, (response) => {
      const parts = [];
      response.on('data', (part) => (sink ? sink(part) : parts.push(part)));
      response.on('end', () =>
        resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }),
      );
      response.on('error', reject);
    });
    outgoing.on('timeout', () => outgoing.destroy(new Error(`${method} ${route} timed out`)));
    outgoing.on('error', reject);
    if (bodyFile !== undefined) {
      fs.createReadStream(bodyFile).pipe(outgoing);
    } else {
      outgoing.end(body);
    }
  });
}

// A file of `size` random bytes written in chunks; answers its SHA-256.
function writeRandomFile(file, size) {
  const hash = crypto.createHash('sha256');
  const handle = fs.openSync(file, 'w');
  try {
    for (let written = 0; written < size; written += chunkSize) {
      const chunk = crypto.randomBytes(Math.min(chunkSize, size - written));
      hash.update(chunk);
      fs.writeSync(handle, chunk);
    }
  } finally {
    fs.closeSync(handle);
  }
  return hash.digest('hex');
}

function hashFile(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

function upload(name, options) {
  return request('POST', 'upload?name=' + encodeURIComponent(name), options);
}

before(async () => {
  assert.ok(harnessPath, 'SORVIK_WINDOWS_HARNESS names the Windows harness');
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvik-wine-'));
  received = path.join(temp, 'received');
  harness = spawn(wine, [harnessPath, '--folder', windowsPath(received)], {
    env: { ...process.env, WINEDEBUG: '-all' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  lines = readline.createInterface({ input: harness.stdout });
  const link = await nextLine();
  assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  base = link;
});

after(async () => {
  if (harness && harness.exitCode === null) {
    const ended = new Promise((resolve) => harness.once('exit', resolve));
    harness.stdin.end();
    const timer = setTimeout(() => harness.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(timer);
  }
  if (temp) fs.rmSync(temp, { recursive: true, force: true });
});

test('the page and the empty list', async () => {
  const page = await request('GET', '');
  assert.strictEqual(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.body.toString(), /<html/i);
  const list = await request('GET', 'list');
  assert.strictEqual(list.status, 200);
  assert.deepStrictEqual(JSON.parse(list.body), { files: [] });
});

test('names Windows reserves or forbids arrive cleaned', async () => {
  const cases = [
    ['CON.txt', '_CON.txt'],
    ['nul', '_nul'],
    ['a<b>c:d"e|f?g*h.txt', 'a_b_c_d_e_f_g_h.txt'],
    ['trailing dots. . .', 'trailing dots'],
    ['Résumé 日本.txt', 'Résumé 日本.txt'],
  ];
  for (const [sent, saved] of cases) {
    const answer = await upload(sent, { body: Buffer.from('content of ' + sent) });
    assert.strictEqual(answer.status, 200, sent);
    assert.deepStrictEqual(JSON.parse(answer.body), { name: saved });
    assert.strictEqual(fs.readFileSync(path.join(received, saved), 'utf8'), 'content of ' + sent);
  }
});

test('200 MB up and down, byte-exact', async () => {
  const source = path.join(temp, 'big upload.bin');
  const sourceHash = writeRandomFile(source, bigSize);
  let started = process.hrtime.bigint();
  const answer = await upload('big.bin', { bodyFile: source });
  const uploadSeconds = Number(process.hrtime.bigint() - started) / 1e9;
  assert.strictEqual(answer.status, 200);
  assert.deepStrictEqual(JSON.parse(answer.body), { name: 'big.bin' });
  assert.strictEqual(hashFile(path.join(received, 'big.bin')), sourceHash);
  assert.deepStrictEqual(
    fs.readdirSync(received).filter((name) => name.endsWith('.part')),
    [],
    'no part file stays behind',
  );

  // Offered under a name outside ASCII, and fetched whole.
  const offered = path.join(temp, 'Ünïcødé download.bin');
  fs.renameSync(source, offered);
  assert.strictEqual(await command('offer ' + windowsPath(offered)), 'true');
  const list = JSON.parse((await request('GET', 'list')).body);
  assert.strictEqual(list.files.length, 1);
  assert.strictEqual(list.files[0].name, 'Ünïcødé download.bin');
  assert.strictEqual(list.files[0].size, bigSize);

  const hash = crypto.createHash('sha256');
  let bytes = 0;
  started = process.hrtime.bigint();
  const download = await request('GET', 'file/' + list.files[0].id, {
    sink: (part) => {
      hash.update(part);
      bytes += part.length;
    },
  });
  const downloadSeconds = Number(process.hrtime.bigint() - started) / 1e9;
  assert.strictEqual(download.status, 200);
  assert.strictEqual(Number(download.headers['content-length']), bigSize);
  assert.match(download.headers['content-disposition'], /filename\*=UTF-8''%C3%9Cn%C3%AFc%C3%B8d%C3%A9/);
  assert.strictEqual(bytes, bigSize);
  assert.strictEqual(hash.digest('hex'), sourceHash);
  const rate = (seconds) => (bigSize / 1048576 / seconds).toFixed(1);
  console.log(
    `200 MB under Wine: upload ${uploadSeconds.toFixed(2)} s (${rate(uploadSeconds)} MiB/s), ` +
      `download ${downloadSeconds.toFixed(2)} s (${rate(downloadSeconds)} MiB/s)`,
  );
});

test('a taken name is numbered, and a taken part-file name is stepped over, never replaced', async () => {
  fs.writeFileSync(path.join(received, 'taken.txt'), 'old');
  const numbered = await upload('taken.txt', { body: Buffer.from('new') });
  assert.deepStrictEqual(JSON.parse(numbered.body), { name: 'taken (2).txt' });
  assert.strictEqual(fs.readFileSync(path.join(received, 'taken.txt'), 'utf8'), 'old');
  assert.strictEqual(fs.readFileSync(path.join(received, 'taken (2).txt'), 'utf8'), 'new');

  // Part files are named by process and a counter: the next upload's part
  // name follows from this one's. One left by an earlier run with the same
  // process id makes the upload move on to the next number.
  const { process: partProcess, number } = await heldUploadPart();
  const foreign = path.join(received, `.sorvik-${partProcess}-${number + 1}.part`);
  fs.writeFileSync(foreign, 'not ours');
  const saved = await upload('victim.txt', { body: Buffer.from('data') });
  assert.strictEqual(saved.status, 200);
  assert.deepStrictEqual(JSON.parse(saved.body), { name: 'victim.txt' });
  assert.strictEqual(fs.readFileSync(foreign, 'utf8'), 'not ours');
  assert.strictEqual(fs.readFileSync(path.join(received, 'victim.txt'), 'utf8'), 'data');
});

// The process id and number in an upload's part-file name, seen while the
// upload is held open with only part of its body sent.
async function heldUploadPart() {
  const body = Buffer.alloc(1024 * 1024, 'x');
  const outgoing = http.request(base + 'upload?name=held.bin', {
    method: 'POST',
    headers: { 'Content-Length': body.length * 2 },
  });
  const answered = new Promise((resolve) => {
    outgoing.on('response', (response) => response.resume().on('end', resolve));
    outgoing.on('error', resolve);
  });
  outgoing.write(body);
  let found;
  for (let attempt = 0; attempt < 200 && !found; ++attempt) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    const part = fs.readdirSync(received).find((name) => /^\.sorvik-\d+-\d+\.part$/.test(name));
    if (part) found = { process: part.split('-')[1], number: Number(part.split('-')[2].split('.')[0]) };
  }
  outgoing.end(body);
  await answered;
  assert.ok(found, 'an upload in progress has a part file');
  return found;
}

// Windows hands main() its arguments in the ANSI code page; the harness reads
// its command line as UTF-16 instead, so names outside that page survive.
test('paths outside the ANSI code page arrive through the command line', async () => {
  const names = ['日本語.txt', 'Ελληνικά.txt', 'emoji 😀.txt', 'Résumé.txt', 'plain.txt'];
  const folder = path.join(temp, 'command line');
  fs.mkdirSync(folder);
  const offers = [];
  for (const name of names) {
    fs.writeFileSync(path.join(folder, name), name);
    offers.push('--offer', windowsPath(path.join(folder, name)));
  }
  const second = spawn(wine, [harnessPath, '--folder', windowsPath(path.join(temp, 'unused')), ...offers], {
    env: { ...process.env, WINEDEBUG: '-all' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  try {
    const link = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the second harness did not start')), startTimeoutMs);
      readline.createInterface({ input: second.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
    const list = await new Promise((resolve, reject) => {
      http.get(link + 'list', (response) => {
        const parts = [];
        response.on('data', (part) => parts.push(part));
        response.on('end', () => resolve(JSON.parse(Buffer.concat(parts))));
      }).on('error', reject);
    });
    assert.deepStrictEqual(
      list.files.map((file) => file.name),
      names,
    );
  } finally {
    const ended = new Promise((resolve) => second.once('exit', resolve));
    second.stdin.end();
    await ended;
  }
});
