// The upload that loses its connection twice, as each browser engine's suite
// runs it: a 40 MB file on disk, a proxy that cuts the page's connection at
// two points, and the checks that it arrived whole, once, and without
// sending much again.
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { CuttingProxy } = require('./cutting_proxy.js');
const { finished_files } = require('./harness.js');
const { file_bytes, texts } = require('./phone_page.js');

const name = 'holiday video.mp4';
const file_size = 40 * 1000 * 1000;
const sent_text = 'Sent · 38 MB';
// Forwarded counts at which the proxy cuts: a third and two thirds of the way.
const cuts = [13 * 1000 * 1000, 27 * 1000 * 1000];
// What one cut may cost: bytes on their way that the server never got.
const slack_per_cut = 8 * 1024 * 1024;
const upload_pattern = /^POST \S*upload\?/;
// What each engine's pieces go as: slices of the file where the engine
// streams them, bytes read into memory in WebKit, which never finishes a
// request with a slice of a picked file.
const body_by_engine = { Chromium: 'Blob', Firefox: 'Blob', WebKit: 'ArrayBuffer' };
// The page's piece size for each kind of body.
const piece_by_body = { Blob: 32 * 1024 * 1024, ArrayBuffer: 2 * 1024 * 1024 };

function sha256(buffer) {
  return crypto.createHash('sha256').update(buffer).digest('hex');
}

// The received records without their ids, which count every upload and offer.
function names_and_sizes(records) {
  return records.map((record) => ({ name: record.name, size: record.size }));
}

// The query parameters of a proxied request.
function query_of(entry) {
  const target = entry.request_line.split(' ')[1];
  return new URL(target, 'http://127.0.0.1/').searchParams;
}

// Writes the file into `fixture.folder` and starts a proxy in front of the
// harness that will cut at `cuts`. Returns the proxy, the file's path and hash
// and the link through the proxy.
async function prepare_cut_twice(fixture) {
  const file = path.join(fixture.folder, name);
  const bytes = file_bytes(file_size, 77);
  fs.writeFileSync(file, bytes);
  const proxy = await CuttingProxy.start(new URL(fixture.harness.link).port);
  proxy.cut_at(...cuts);
  return { proxy, file, hash: sha256(bytes), link: proxy.link(fixture.harness.link) };
}

// After the page showed `sent_text`: the row went from "Waiting" through two
// pauses to it (`notes`, the texts its note showed), every request body was
// of the kind `engine` sends (`bodies`, from body_recorder), the computer
// holds the file once, whole, and the proxy
// carried little more than the file. Prints the figures of `engine`'s run,
// `started` being when the file was chosen.
async function check_cut_twice(fixture, prepared, { engine, notes, bodies, started }) {
  const elapsed_ms = Date.now() - started;
  const { proxy } = prepared;
  assert.ok(bodies.length >= cuts.length + 1, `${bodies.length} request bodies`);
  assert.ok(engine in body_by_engine, `no body kind known for ${engine}`);
  assert.deepEqual(new Set(bodies), new Set([body_by_engine[engine]]), `bodies sent: ${bodies}`);
  assert.equal(notes[0], texts.waiting);
  assert.equal(notes.at(-1), sent_text);
  const paused = notes.filter((note) => note.startsWith(texts.paused));
  assert.equal(paused.length, cuts.length, JSON.stringify(notes));
  for (const note of paused) assert.match(note, /^Paused · \d+% of 38 MB$/);

  assert.deepEqual(proxy.cuts, [], 'both cuts happened');
  assert.equal(proxy.connections.filter((entry) => entry.cut).length, cuts.length);
  assert.deepEqual(finished_files(fixture.received), [name]);
  assert.deepEqual(
    fs.readdirSync(fixture.received).filter((entry) => entry.endsWith('.part')),
    [],
    'no part file left',
  );
  assert.equal(sha256(fs.readFileSync(path.join(fixture.received, name))), prepared.hash);
  const status = await fixture.harness.status();
  assert.deepEqual(names_and_sizes(status.received), [{ name, size: file_size }]);

  // Each upload request after a cut went on from where the computer stood,
  // never from 0 (the bytes forwarded, below, bound how far back). A cut may
  // also end the piece sent beside the one cut, so offsets need not rise.
  const uploads = proxy.requests(upload_pattern);
  const offsets = uploads.map((entry) => Number(query_of(entry).get('offset')));
  assert.ok(uploads.length >= cuts.length + 1, `${uploads.length} upload requests`);
  assert.equal(offsets.filter((offset) => offset === 0).length, 1, `one upload from 0: ${offsets}`);
  const keys = new Set(uploads.map((entry) => query_of(entry).get('key')));
  assert.equal(keys.size, 1, 'one key for the whole file');
  assert.match([...keys][0], /^[0-9a-f]{32}$/);
  assert.ok(
    proxy.forwarded <= file_size + cuts.length * slack_per_cut,
    `forwarded ${proxy.forwarded} bytes for a ${file_size}-byte file`,
  );
  console.log(
    `cut twice (${engine}): ${proxy.forwarded} bytes forwarded for ${file_size} ` +
      `(${proxy.forwarded - file_size} more), upload offsets ${offsets.join(' ')}, ${elapsed_ms} ms`,
  );
}

module.exports = {
  name,
  file_size,
  sent_text,
  upload_pattern,
  body_by_engine,
  piece_by_body,
  sha256,
  names_and_sizes,
  query_of,
  prepare_cut_twice,
  check_cut_twice,
};
