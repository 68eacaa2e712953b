// The window page shows transfers as they happen and the phones that ask:
// the probe build with the real window page runs in a private network
// namespace under its own X display; paced phone clients inside the
// namespace talk to it over 127.0.0.1 (and 127.0.0.2, 127.0.0.3 as two
// phones), and the test reads the page's rows. Needs root for the
// namespace; skipped otherwise.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');

const { Probe, programs, waitFor, sleep } = require('./support/desktop');
const { useLanDesktop } = require('./support/lan');
const { screenshot } = require('./support/screen');

const PACED_CLIENT = path.join(__dirname, 'support', 'paced_client.js');
const PACED_TIMEOUT_MS = 60000;
const ROW_TIMEOUT_MS = 20000;
// The program forgets a phone this long after its last request (and a
// little more: the page polls once a second).
const PHONE_GONE_MS = 15000 + 3000;
const FILM_SIZE = 48 * 1024 * 1024;

const IPHONE_SAFARI =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
  'Version/17.4 Mobile/15E148 Safari/604.1';
const ANDROID_CHROME =
  'Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile ' +
  'Safari/537.36';

const desktop = useLanDesktop();

// The URL of `rest` under the link's code, on the namespace's loopback.
function loopbackUrl(link, rest) {
  const url = new URL(link);
  url.hostname = '127.0.0.1';
  return url.href + rest;
}

// Starts a paced client inside the namespace; resolves with its JSON line.
function paced(options) {
  const [command, ...prefixArgs] = desktop.lan.prefix;
  return promisify(execFile)(command, [...prefixArgs, process.execPath, PACED_CLIENT, JSON.stringify(options)], {
    timeout: PACED_TIMEOUT_MS,
  }).then(({ stdout }) => JSON.parse(stdout));
}

// The probe with the window page, offering `files` from its first start.
async function startProbeOffering(files) {
  const child = desktop.session.spawn(programs.probe, files, {
    prefix: desktop.lan.prefix,
    env: { SORVIK_PROBE_PAGE: 'window' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const probe = new Probe(child);
  await probe.loaded(20000);
  return probe;
}

// Each row of a list as the texts of its children.
function rows(probe, id) {
  return probe.run(`return [...document.querySelectorAll('#${id} li')].map((item) =>
    [...item.children].map((child) => child.textContent));`);
}

// Waits while `watch` runs until the list holds a row and every row is gone
// again, noting each distinct progress text seen; bounded by `limit`.
async function progressTexts(probe, id, done, limit) {
  const seen = [];
  const until = Date.now() + limit;
  while (Date.now() < until) {
    const shown = await rows(probe, id);
    if (shown.length > 0 && seen[seen.length - 1] !== shown[0][1]) seen.push(shown[0][1]);
    if (done()) break;
    await sleep(150);
  }
  return seen;
}

const percentOf = (text) => Number(/^(\d+)%/.exec(text)?.[1]);

test('the window shows uploads and downloads as they move, a kept upload paused, and the phones by their labels', async (t) => {
  if (desktop.lanError) return t.skip(`no network namespace: ${desktop.lanError.message}`);
  const offered = path.join(desktop.session.folder('home'), 'to offer');
  fs.mkdirSync(offered, { recursive: true });
  // Larger than what the socket buffers on both sides hold, so the download
  // waits on the paced reader; sparse, so it costs no disk.
  const film = path.join(offered, 'Holiday film.mp4');
  fs.writeFileSync(film, '');
  fs.truncateSync(film, FILM_SIZE);
  const probe = await startProbeOffering([film]);
  try {
    const link = await waitFor('the link on the page', () =>
      probe.run("return document.getElementById('link').textContent || null;"),
    );
    await waitFor('the offered file', async () => (await rows(probe, 'offered')).length === 1);

    // A paced upload of a file of a folder: its row shows a percentage that
    // moves, then the file is in the received list and the row is gone.
    let uploadDone = false;
    const uploading = paced({
      url: loopbackUrl(link, 'upload?name=clip.mp4&folder=Trip'),
      method: 'POST',
      size: 4 * 1024 * 1024,
      chunk: 128 * 1024,
      pauseMs: 150,
    }).finally(() => {
      uploadDone = true;
    });
    const uploadTexts = await progressTexts(probe, 'arriving', () => uploadDone, PACED_TIMEOUT_MS);
    assert.deepEqual(await uploading, {
      status: 200,
      body: JSON.stringify({ name: 'Trip/clip.mp4' }),
      bytes: JSON.stringify({ name: 'Trip/clip.mp4' }).length,
    });
    t.diagnostic(`upload progress seen: ${uploadTexts.join(' | ')}`);
    const uploadPercents = [...new Set(uploadTexts.map(percentOf).filter((value) => value < 100))];
    assert.ok(uploadPercents.length >= 2, `a moving percentage: ${uploadTexts.join(' | ')}`);
    assert.match(uploadTexts[0], /^\d+% · [\d.]+ [KM]?B of 4\.0 MB · [\d.]+ [KMG]?B\/s$/);
    const received = await waitFor('the upload in the received list', async () => {
      const shown = await rows(probe, 'received');
      return shown.length === 1 ? shown : null;
    });
    assert.deepEqual(received, [['Trip/clip.mp4', '4.0 MB']]);
    assert.deepEqual(await rows(probe, 'arriving'), []);

    // The first piece of an upload in pieces: kept, and shown paused.
    const key = crypto.randomBytes(16).toString('hex');
    const piece = path.join(desktop.session.folder('tmp'), 'piece');
    fs.writeFileSync(piece, Buffer.alloc(1000, 'p'));
    assert.deepEqual(
      await desktop.lan.request(link, 'POST', `upload?name=later.mov&key=${key}&size=2048&offset=0`, piece),
      { status: 200, body: '{"received":1000}' },
    );
    const pausedRow = await waitFor('the kept upload on the page', async () => {
      const shown = await rows(probe, 'arriving');
      return shown.length === 1 ? shown[0] : null;
    }, ROW_TIMEOUT_MS);
    assert.deepEqual(pausedRow, ['later.mov', '48% · 1000 B of 2.0 KB · Paused, moved just now', '']);
    await screenshot(desktop.session, 'transfers-upload-paused', { keep: true });

    // A paced download: its row shows bytes sent of the total, moving, and
    // goes when the download ends.
    let downloadDone = false;
    const downloading = paced({ url: loopbackUrl(link, 'file/1'), method: 'GET', pauseMs: 10 }).finally(() => {
      downloadDone = true;
    });
    const downloadTexts = await progressTexts(probe, 'sending', () => downloadDone, PACED_TIMEOUT_MS);
    const downloaded = await downloading;
    assert.equal(downloaded.status, 200);
    assert.equal(downloaded.bytes, FILM_SIZE);
    t.diagnostic(`download progress seen: ${downloadTexts.join(' | ')}`);
    const downloadPercents = [...new Set(downloadTexts.map(percentOf).filter((value) => value < 100))];
    assert.ok(downloadPercents.length >= 2, `a moving download: ${downloadTexts.join(' | ')}`);
    assert.match(downloadTexts[0], /^\d+% · [\d.]+ [KM]?B of 48 MB · [\d.]+ [KMG]?B\/s$/);
    await waitFor('the download row gone', async () => (await rows(probe, 'sending')).length === 0);

    // Two phones at two addresses: both listed by their labels; the one that
    // stops asking goes, the one that keeps asking stays.
    const poll = (address, userAgent) =>
      paced({ url: loopbackUrl(link, 'list'), method: 'GET', localAddress: address, userAgent, pauseMs: 0 });
    for (const [address, userAgent] of [['127.0.0.2', IPHONE_SAFARI], ['127.0.0.3', ANDROID_CHROME]]) {
      assert.equal((await poll(address, userAgent)).status, 200);
    }
    // The test's other requests come from 127.0.0.1 without a browser header.
    const twoPhones = async () =>
      (await rows(probe, 'phones')).filter(([, seen]) => !seen.startsWith('127.0.0.1 '));
    const phones = await waitFor('both phones on the page', async () => {
      const shown = await twoPhones();
      return shown.length === 2 ? shown : null;
    }, ROW_TIMEOUT_MS);
    assert.deepEqual(phones, [
      ['iPhone · Safari', '127.0.0.2 · just now'],
      ['Android · Chrome', '127.0.0.3 · just now'],
    ]);
    const stoppedAt = Date.now();
    let left = null;
    for (let round = 0; round < 40 && Date.now() - stoppedAt < PHONE_GONE_MS + 10000; round += 1) {
      assert.equal((await poll('127.0.0.3', ANDROID_CHROME)).status, 200);
      const shown = await twoPhones();
      if (shown.length === 1) {
        left = shown;
        break;
      }
      await sleep(1000);
    }
    t.diagnostic(`the silent phone left ${Date.now() - stoppedAt} ms after its last request`);
    assert.deepEqual(left, [['Android · Chrome', '127.0.0.3 · just now']]);
  } finally {
    await probe.stop();
  }
});
