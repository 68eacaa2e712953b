// Uploads from the phone page: queued one at a time in the order chosen,
// with progress, final texts and names that reach the server intact.
'use strict';
const { test, describe, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { CuttingProxy } = require('./cutting_proxy.js');
const { finished_files, watch_folder } = require('./harness.js');
const page_steps = require('./phone_page.js');
const { test_limits, texts, open_phone, record_notes, upload_notes, upload_rows, file_bytes } = page_steps;

const fixture = page_steps.use_phone_page({ context: true });
let proxy;
afterEach(async () => {
  await proxy?.close();
  proxy = undefined;
});

describe('uploads', () => {
  test('files chosen together wait, newest on top, and reach the server one after another', test_limits, async () => {
    // Files on disk, so the browser reads them itself and this test thread stays free.
    const chosen = [
      ['first.bin', 150],
      ['second.bin', 200],
      ['third.bin', 250],
    ].map(([name, kib], index) => {
      const file = path.join(fixture.folder, name);
      fs.writeFileSync(file, file_bytes(kib * 1024, index + 1));
      return { name, file, buffer: fs.readFileSync(file) };
    });
    const page = await open_phone(fixture.context, fixture.harness.link);
    await record_notes(page);
    // Half a second per file or so, long enough for the folder watcher to see each one.
    await page_steps.throttle_uploads(page, 512 * 1024);
    fs.mkdirSync(fixture.received);
    const watcher = watch_folder(fixture.received);
    await watcher.ready;
    await page.setInputFiles('#pick', chosen.map((entry) => entry.file));
    assert.equal(await page.inputValue('#pick'), '', 'the chooser is cleared for the next pick');
    await page_steps.wait_for_finished_uploads(page, 3);
    const looks = await watcher.stop();

    assert.deepEqual(await upload_rows(page), [
      { name: 'third.bin', note: 'Sent · 250 KB', class_name: 'ok', has_bar: false, button: null },
      { name: 'second.bin', note: 'Sent · 200 KB', class_name: 'ok', has_bar: false, button: null },
      { name: 'first.bin', note: 'Sent · 150 KB', class_name: 'ok', has_bar: false, button: null },
    ]);
    // All three rows appeared at once, each starting as "Waiting".
    const notes = await upload_notes(page);
    assert.deepEqual(
      notes.map((row) => [row.name, row.notes[0]]),
      [
        ['third.bin', texts.waiting],
        ['second.bin', texts.waiting],
        ['first.bin', texts.waiting],
      ],
    );

    // The server saw them in the order chosen, never two at once: when the
    // k-th part file first appears, exactly the k-1 earlier files are finished.
    const status = await fixture.harness.status();
    assert.deepEqual(
      status.received.map((file) => [file.name, file.size]),
      [
        ['third.bin', 250 * 1024],
        ['second.bin', 200 * 1024],
        ['first.bin', 150 * 1024],
      ],
    );
    assert.ok(looks.every((look) => look.parts.length <= 1), 'two part files existed at once');
    const part_names = [...new Set(looks.flatMap((look) => look.parts))];
    assert.equal(part_names.length, 3, `each upload seen in progress: ${part_names}`);
    for (const [index, part] of part_names.entries()) {
      const first_look = looks.find((look) => look.parts.includes(part));
      assert.deepEqual(first_look.finished.sort(), chosen.slice(0, index).map((file) => file.name).sort());
    }
    for (const file of chosen) assert.ok(fs.readFileSync(path.join(fixture.received, file.name)).equals(file.buffer));
  });

  test('a slow upload moves its bar through percent texts', test_limits, async () => {
    // Three pieces: the percent moves at least with every piece, whatever
    // progress the browser reports within one.
    const bytes = file_bytes(40 * 1000 * 1000, 4);
    const file = path.join(fixture.folder, 'clip.mp4');
    fs.writeFileSync(file, bytes);
    proxy = await CuttingProxy.start(new URL(fixture.harness.link).port);
    proxy.limit_rate(8 * 1000 * 1000);
    const page = await open_phone(fixture.context, proxy.link(fixture.harness.link));
    await record_notes(page);
    await page.setInputFiles('#pick', file);

    // The whole upload is watched through the recorded notes rather than
    // caught live at a moment mid-way, which a loaded machine can miss.
    await page_steps.wait_for_finished_uploads(page, 1, 90000).catch(async (error) => {
      error.message += `; notes so far: ${JSON.stringify(await upload_notes(page))}`;
      throw error;
    });
    const [row] = await upload_notes(page);
    assert.equal(row.notes[0], texts.waiting);
    assert.equal(row.notes.at(-1), 'Sent · 38 MB');
    // Mid-way, the bar and the note tell the same fraction.
    for (const [index, note] of row.notes.entries()) {
      if (!/^\d+% of /.test(note)) continue;
      const bar = row.bars[index];
      assert.ok(bar, `no bar with ${note}`);
      assert.equal(bar.max, 1);
      assert.equal(`${Math.floor(100 * bar.value)}% of 38 MB`, note);
    }
    const percents = row.notes.slice(1, -1).map((note) => {
      const match = note.match(/^(\d+)% of 38 MB$/);
      assert.ok(match, `unexpected note ${JSON.stringify(note)}`);
      return Number(match[1]);
    });
    assert.ok(percents.filter((percent) => percent > 0 && percent < 100).length >= 3, `${percents}`);
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'percent never goes back');
    assert.ok(fs.readFileSync(path.join(fixture.received, 'clip.mp4')).equals(bytes));
  });

  test('names with spaces, #, &, +, % and other scripts arrive intact', test_limits, async () => {
    const names = [
      'holiday photo #1.jpg',
      'Tom & Jerry.txt',
      'a+b=c.txt',
      '100% sure.txt',
      'Ærøskøbing 東京 привет.txt',
      "it's (final) ~copy~!.txt",
    ];
    const chosen = names.map((name, index) => ({
      name,
      mimeType: 'text/plain',
      buffer: Buffer.from(`file ${index}: ${name}\n`),
    }));
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page.setInputFiles('#pick', chosen);
    await page_steps.wait_for_finished_uploads(page, names.length);

    const rows = await upload_rows(page);
    assert.deepEqual(rows.map((row) => row.name), [...names].reverse());
    assert.ok(rows.every((row) => row.class_name === 'ok'), JSON.stringify(rows));
    assert.deepEqual(finished_files(fixture.received), [...names].sort());
    for (const file of chosen) {
      assert.ok(fs.readFileSync(path.join(fixture.received, file.name)).equals(file.buffer), file.name);
    }
    const status = await fixture.harness.status();
    assert.deepEqual(status.received.map((file) => file.name), [...names].reverse());
  });
});
