// Several offered files as one zip archive from the phone page: "Download
// all" once two files are offered, a check box on each row and "Download
// selected", ticks kept across redraws; each archive read back by Python's
// zipfile, names and bytes.
'use strict';
const { test, describe, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const page_steps = require('./phone_page.js');
const { test_limits, open_phone, file_bytes } = page_steps;

const fixture = page_steps.use_phone_page({ context: true });
beforeEach(() => {
  fs.mkdirSync(path.join(fixture.folder, 'offered'));
});

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

async function offer(name, bytes) {
  const file = path.join(fixture.folder, 'offered', name);
  fs.writeFileSync(file, bytes);
  assert.equal(await fixture.harness.offer(file), true, name);
  return { name, hash: sha256(bytes) };
}

// Each entry of the archive: its name and the hash of its bytes, as zipfile
// reads them (which also checks every entry's CRC).
function archive_entries(file) {
  const script = [
    'import hashlib, json, sys, zipfile',
    'z = zipfile.ZipFile(sys.argv[1])',
    'assert z.testzip() is None',
    'print(json.dumps([{"name": i.filename, "hash": hashlib.sha256(z.read(i)).hexdigest()} for i in z.infolist()]))',
  ].join('\n');
  return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
}

// The two links above the list as the phone shows them.
function together(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const link = document.getElementById(id);
      return link.checkVisibility() ? link.textContent : null;
    };
    return { all: shown('download-all'), selected: shown('download-selected') };
  });
}

async function download(page, locator) {
  const [saved] = await Promise.all([page.waitForEvent('download'), locator.tap()]);
  assert.equal(saved.suggestedFilename(), 'Sorvik.zip');
  return archive_entries(await saved.path());
}

describe('download all', () => {
  test('one offered file has no "Download all"; its check box offers "Download selected"', test_limits, async () => {
    const only = await offer('only.txt', 'abc');
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 1);
    assert.deepEqual(await together(page), { all: null, selected: null });
    await page.getByRole('checkbox', { name: 'Select only.txt' }).check();
    assert.deepEqual(await together(page), { all: null, selected: 'Download selected (1 · 3 B)' });
    assert.deepEqual(await download(page, page.locator('#download-selected')), [only]);
    // The row itself still downloads the file alone.
    const [single] = await Promise.all([page.waitForEvent('download'), page.locator('#files a').tap()]);
    assert.equal(single.suggestedFilename(), 'only.txt');
  });

  test('"Download all" fetches every offered file, duplicate and non-ASCII names included', test_limits, async () => {
    const files = [
      await offer('photo.jpg', file_bytes(700 * 1024, 1)),
      await offer('Résumé 日本.pdf', file_bytes(1536, 2)),
      await offer('empty.bin', Buffer.alloc(0)),
    ];
    fs.mkdirSync(path.join(fixture.folder, 'offered', 'other'));
    const twin = path.join(fixture.folder, 'offered', 'other', 'photo.jpg');
    fs.writeFileSync(twin, 'second photo');
    assert.equal(await fixture.harness.offer(twin), true);
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 4);
    assert.deepEqual(await together(page), { all: 'Download all (4 files · 702 KB)', selected: null });
    assert.deepEqual(await download(page, page.locator('#download-all')), [
      ...files,
      { name: 'photo (2).jpg', hash: sha256('second photo') },
    ]);
  });

  test('ticked files come as one archive; ticks survive a redraw and leave with their file', test_limits, async () => {
    const a = await offer('a.txt', 'alpha');
    await offer('b.txt', 'bravo!');
    const c = await offer('c.txt', 'charlie');
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 3);
    await page.getByRole('checkbox', { name: 'Select c.txt' }).check();
    await page.getByRole('checkbox', { name: 'Select a.txt' }).check();
    assert.deepEqual(await together(page), {
      all: 'Download all (3 files · 18 B)',
      selected: 'Download selected (2 · 12 B)',
    });
    // In the list's order, whatever order they were ticked in.
    assert.deepEqual(await download(page, page.locator('#download-selected')), [a, c]);

    // A new file redraws the list; the ticks stay.
    await offer('d.txt', 'delta');
    await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 4);
    assert.deepEqual(await together(page), {
      all: 'Download all (4 files · 23 B)',
      selected: 'Download selected (2 · 12 B)',
    });
    // A ticked file withdrawn on the computer leaves the selection.
    assert.equal(await fixture.harness.command('remove 1'), 'ok');
    await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 3);
    assert.deepEqual(await together(page), {
      all: 'Download all (3 files · 18 B)',
      selected: 'Download selected (1 · 7 B)',
    });
    await page.getByRole('checkbox', { name: 'Select c.txt' }).uncheck();
    assert.deepEqual(await together(page), { all: 'Download all (3 files · 18 B)', selected: null });
  });
});
