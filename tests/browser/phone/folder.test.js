// Whole folders from the phone page: picked with "Choose a folder" or dropped
// on a desktop browser, each file sent with its path in the folder and saved
// byte-exact in the same folders on the computer; the same folder again is
// numbered file by file; a folder of 1,000 small files, timed, with the page
// answering all along.
'use strict';
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { CuttingProxy } = require('./cutting_proxy.js');
const page_steps = require('./phone_page.js');
const { test_limits, open_phone, file_bytes } = page_steps;

const fixture = page_steps.use_phone_page({ context: true });

// Writes files given as { relative path: bytes } under `root`.
function make_tree(root, files) {
  for (const [relative, bytes] of Object.entries(files)) {
    const file = path.join(root, ...relative.split('/'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
  }
}

// Every file below `root` as { relative path: bytes }.
function read_tree(root) {
  const found = {};
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    found[path.relative(root, file).split(path.sep).join('/')] = fs.readFileSync(file);
  }
  return found;
}

const nested = {
  'Résumé.pdf': file_bytes(70 * 1024, 1),
  'Фото/море 1.jpg': file_bytes(300 * 1024, 2),
  'Фото/日本/夏.txt': Buffer.from('夏休み\n'),
  'Фото/日本/empty.bin': Buffer.alloc(0),
  'deep/er/and/deeper/notes.md': Buffer.from('# notes\n'),
};

async function send_folder(page, folder, count) {
  const before = await page.locator('#sending li.ok').count();
  await page.setInputFiles('#pick-folder', folder);
  await page_steps.wait_for_finished_uploads(page, before + count, 120000);
  return page.$$eval('#sending li', (rows) =>
    rows.map((row) => [row.querySelector('span').textContent, row.className]),
  );
}

describe('folders from the phone', () => {
  test('a picked folder of nested non-ASCII names ends byte-exact; sent again, each file is numbered', test_limits, async () => {
    const picked = path.join(fixture.folder, 'picked', 'Urlaub 2024');
    make_tree(picked, nested);
    // An empty folder inside is not sent.
    fs.mkdirSync(path.join(picked, 'leer'));
    const page = await open_phone(fixture.context, fixture.harness.link);
    const count = Object.keys(nested).length;

    const rows = await send_folder(page, picked, count);
    assert.deepEqual(
      rows.map(([name]) => name).sort(),
      Object.keys(nested).map((relative) => `Urlaub 2024/${relative}`).sort(),
    );
    assert.ok(rows.every(([, state]) => state === 'ok'), JSON.stringify(rows));
    const expected = Object.fromEntries(Object.entries(nested).map(([relative, bytes]) => [`Urlaub 2024/${relative}`, bytes]));
    assert.deepEqual(read_tree(fixture.received), expected);
    assert.equal(fs.existsSync(path.join(fixture.received, 'Urlaub 2024', 'leer')), false);
    // The window lists each file by its path below the receive folder.
    const listed = (await fixture.harness.status()).received.map((file) => file.name);
    assert.deepEqual(listed.sort(), Object.keys(expected).sort());

    // The same folder again: the folders are reused, every file numbered.
    await send_folder(page, picked, count);
    const numbered = (relative) => relative.replace(/(\.[^./]+)?$/, (extension) => ` (2)${extension}`);
    const twice = { ...expected };
    for (const [relative, bytes] of Object.entries(expected)) twice[numbered(relative)] = bytes;
    assert.deepEqual(read_tree(fixture.received), twice);
  });

  test('a dropped folder is read to its last batch of entries and sent with its paths', test_limits, async () => {
    const page = await open_phone(fixture.context, fixture.harness.link);
    // Desktop browsers hand a dropped folder over as entries; a folder's
    // reader gives its entries in batches (100 at a time in Chromium) and
    // then an empty one. Built here from real File objects.
    await page.evaluate(() => {
      const file_entry = (folder, name, text) => ({
        isFile: true,
        isDirectory: false,
        fullPath: `${folder}/${name}`,
        file: (done) => done(new File([text], name)),
      });
      const folder_entry = (fullPath, batches) => ({
        isFile: false,
        isDirectory: true,
        fullPath,
        createReader: () => {
          let next = 0;
          return { readEntries: (done) => setTimeout(() => done(batches[next++] || []), 0) };
        },
      });
      const inner = folder_entry('/Drop/inner', [[file_entry('/Drop/inner', 'c.txt', 'ccc')]]);
      const top = folder_entry('/Drop', [
        [file_entry('/Drop', 'a.txt', 'a'), inner],
        [file_entry('/Drop', 'b.txt', 'bb')],
      ]);
      const event = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'dataTransfer', {
        value: { types: ['Files'], files: [], items: [{ kind: 'file', webkitGetAsEntry: () => top }] },
      });
      document.body.dispatchEvent(event);
    });
    await page_steps.wait_for_finished_uploads(page, 3);
    assert.deepEqual(read_tree(fixture.received), {
      'Drop/a.txt': Buffer.from('a'),
      'Drop/b.txt': Buffer.from('bb'),
      'Drop/inner/c.txt': Buffer.from('ccc'),
    });
  });

  test('a folder half-way: its file rows show their paths and progress; a screenshot', test_limits, async () => {
    await page_steps.offer_sized_files(fixture, [
      ['Holiday photos.zip', 734 * 1024 * 1024],
      ['Boarding pass.pdf', 183 * 1024],
      ['notes.txt', 1536],
    ]);
    const picked = path.join(fixture.folder, 'picked', 'Holiday 2024');
    make_tree(picked, {
      'Day 1/beach.mp4': file_bytes(40 * 1000 * 1000, 3),
      'Day 2/IMG_a.jpg': file_bytes(200 * 1000, 4),
      'Day 2/IMG_b.jpg': file_bytes(200 * 1000, 5),
      'notes.txt': Buffer.from('Day 1: beach. Day 2: old town.\n'),
    });
    // A Wi-Fi that stops carrying anything in the second piece of the video,
    // after the small files and the first piece went through. The page's
    // clock stands still, so it never gives the stalled piece up: the video
    // stays half-way.
    const proxy = await CuttingProxy.start(new URL(fixture.harness.link).port);
    try {
      const page = await page_steps.open_phone_with_paused_clock(fixture.context, proxy.link(fixture.harness.link));
      await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 3);
      proxy.stall_at(20 * 1000 * 1000);
      await page.setInputFiles('#pick-folder', picked);
      await proxy.wait_for_stall();
      const moving = 'Holiday 2024/Day 1/beach.mp4';
      await page_steps.wait_for(
        page,
        (name) => {
          const row = [...document.querySelectorAll('#sending li')].find((item) => item.firstChild.textContent === name);
          const percent = row ? parseInt(row.querySelector('small').textContent, 10) : NaN;
          return percent >= 30 && percent < 90;
        },
        moving,
        { timeout: 30000 },
      );
      const rows = await page.$$eval('#sending li', (items) =>
        items.map((item) => ({
          name: item.firstChild.textContent,
          bar: item.querySelector('progress')?.value ?? null,
          note: item.querySelector('small').textContent,
        })),
      );
      assert.deepEqual(rows.map((row) => row.name).sort(), [
        'Holiday 2024/Day 1/beach.mp4',
        'Holiday 2024/Day 2/IMG_a.jpg',
        'Holiday 2024/Day 2/IMG_b.jpg',
        'Holiday 2024/notes.txt',
      ]);
      const bar = rows.find((row) => row.name === moving).bar;
      assert.ok(bar > 0.25 && bar < 0.95, `the bar of the file under way stands at ${bar}`);
      // One file at a time: each other file is sent or waits its turn.
      assert.ok(
        rows
          .filter((row) => row.name !== moving)
          .every((row) => row.note.startsWith('Sent · ') || row.note === page_steps.texts.waiting),
        JSON.stringify(rows),
      );
      const download_all = page.locator('#download-all');
      assert.equal(await download_all.isVisible(), true);
      assert.equal(await download_all.textContent(), 'Download all (3 files · 734 MB)');

      const shot = page_steps.artifact('phone-page-folder-uploading.png');
      await page.screenshot({ path: shot, fullPage: true });
      assert.ok(fs.statSync(shot).size > 10000);
    } finally {
      await proxy.close();
    }
  });

  test('a folder of 1,000 small files is sent whole while the page keeps answering', test_limits, async () => {
    const files = {};
    for (let index = 0; index < 1000; index++) {
      files[`part ${Math.floor(index / 100)}/file ${index}.txt`] = Buffer.from(`file ${index}\n`);
    }
    const picked = path.join(fixture.folder, 'picked', 'Many');
    make_tree(picked, files);
    const page = await open_phone(fixture.context, fixture.harness.link);
    // The longest stretch the page's event loop was busy, from a 50 ms timer.
    await page.evaluate(() => {
      window.longest_gap = 0;
      let last = performance.now();
      window.gap_timer = setInterval(() => {
        const now = performance.now();
        window.longest_gap = Math.max(window.longest_gap, now - last);
        last = now;
      }, 50);
    });
    const started = Date.now();
    await send_folder(page, picked, 1000);
    const seconds = (Date.now() - started) / 1000;
    const longest_gap = await page.evaluate(() => window.longest_gap);
    console.log(`1,000 small files in ${seconds.toFixed(1)} s; the page's longest busy stretch ${Math.round(longest_gap)} ms`);
    const expected = Object.fromEntries(Object.entries(files).map(([relative, bytes]) => [`Many/${relative}`, bytes]));
    assert.deepEqual(read_tree(fixture.received), expected);
    assert.equal(await page.locator('#sending li.bad').count(), 0);
    // Far above what it takes (a few hundred ms while the rows go in), far
    // below a page that froze for the whole folder.
    assert.ok(longest_gap < 5000, `the page was busy for ${longest_gap} ms at a stretch`);
  });
});
