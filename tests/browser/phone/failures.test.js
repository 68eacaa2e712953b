// What the phone page shows when things go wrong: an old code, a computer
// that stopped answering, and an upload the computer could not save.
'use strict';
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { finished_files } = require('./harness.js');
const page_steps = require('./phone_page.js');
const { test_limits, texts, wait_for_state, record_notes, upload_notes } = page_steps;
const { upload_rows, download_rows, file_bytes } = page_steps;

const poll_ms = 3000;
const fixture = page_steps.use_phone_page({ context: true });

// The page on a fake clock, so "within one poll" means exactly one timer tick.
async function open_on_fake_clock() {
  const page = await fixture.context.newPage();
  await page_steps.install_paused_clock(page);
  await page.goto(fixture.harness.link);
  await wait_for_state(page, texts.connected);
  return page;
}

// The same page with one offered file listed.
async function open_with_offered_file(name, contents) {
  const offered = path.join(fixture.folder, name);
  fs.writeFileSync(offered, contents);
  await fixture.harness.offer(offered);
  const page = await open_on_fake_clock();
  await page.waitForSelector('#files li');
  return page;
}

async function choose(page, name, buffer) {
  await page.setInputFiles('#pick', { name, mimeType: 'application/octet-stream', buffer });
}

describe('failures', () => {
  test('after a new code the page says the code is old, keeps its list and refuses uploads', test_limits, async () => {
    const page = await open_with_offered_file('report.pdf', 'pdf');
    const rows_before = await download_rows(page);

    await fixture.harness.new_code();
    await page.clock.runFor(poll_ms);
    await wait_for_state(page, texts.old_code);
    assert.deepEqual(await download_rows(page), rows_before);
    assert.equal(await page.locator('#empty').isVisible(), false);

    await choose(page, 'late.txt', Buffer.from('late'));
    await page_steps.wait_for_finished_uploads(page, 1);
    assert.deepEqual(await upload_rows(page), [
      { name: 'late.txt', note: texts.upload_old_code, class_name: 'bad', has_bar: false, button: texts.retry },
    ]);
    assert.deepEqual((await fixture.harness.status()).received, []);
  });

  test('a stopped computer makes the page unreachable and an upload wait, paused', test_limits, async () => {
    const page = await open_on_fake_clock();
    assert.equal((await fixture.harness.stop()).code, 0);
    await page.clock.runFor(poll_ms);
    await wait_for_state(page, texts.unreachable);

    await choose(page, 'photo.jpg', file_bytes(4096));
    const paused = { name: 'photo.jpg', note: 'Paused · 0% of 4.0 KB', class_name: '', has_bar: true, button: null };
    const note_is = (text) => document.querySelector('#sending small').textContent === text;
    await page_steps.wait_for(page, note_is, paused.note);
    assert.deepEqual(await upload_rows(page), [paused]);
    // Its tries fail as long as the computer is away; the row stays paused.
    await page.clock.runFor(1000 + 2000);
    await choose(page, 'second.jpg', file_bytes(1024));
    assert.deepEqual(await upload_rows(page), [
      { name: 'second.jpg', note: texts.waiting, class_name: '', has_bar: true, button: null },
      paused,
    ]);
  });

  test('answers that are not the list read as unreachable, and the next good poll heals', test_limits, async () => {
    const page = await open_with_offered_file('kept.txt', 'kept');
    // The real server never sends these; a proxy or a captive portal on the Wi-Fi might.
    const answers = [
      { status: 200, contentType: 'application/json', body: 'not json' },
      { status: 200, contentType: 'application/json', body: '{"items":[]}' },
      { status: 503, contentType: 'text/plain', body: '503 Service Unavailable' },
    ];
    for (const answer of answers) {
      await page.route(/\/list(\?|$)/, (route) => route.fulfill(answer));
      await page.clock.runFor(poll_ms);
      await wait_for_state(page, texts.unreachable);
      assert.deepEqual((await download_rows(page)).map((row) => row.name), ['kept.txt'], JSON.stringify(answer));
      await page.unrouteAll();
      await page.clock.runFor(poll_ms);
      await wait_for_state(page, texts.connected);
    }
  });

  test('a failed save offers "Try again", which queues the same file anew at the top', test_limits, async () => {
    // A plain file where the receive folder should be: the server cannot create the folder.
    const blocker = path.join(fixture.folder, 'blocker');
    fs.writeFileSync(blocker, '');
    await fixture.harness.set_folder(path.join(blocker, 'inbox'));
    const bytes = file_bytes(64 * 1024, 9);
    const page = await open_on_fake_clock();
    await record_notes(page);
    await choose(page, 'scan.pdf', bytes);
    await page_steps.wait_for_finished_uploads(page, 1);
    assert.deepEqual(await upload_rows(page), [
      { name: 'scan.pdf', note: texts.not_saved, class_name: 'bad', has_bar: false, button: texts.retry },
    ]);

    // The next one fails too and sits above; retrying the older one must put it on top.
    await choose(page, 'other.txt', Buffer.from('other'));
    await page_steps.wait_for_finished_uploads(page, 2);
    await fixture.harness.set_folder(fixture.received);
    await page.locator('#sending li', { hasText: 'scan.pdf' }).getByRole('button', { name: texts.retry }).click();
    await page_steps.wait_for(page, () => document.querySelector('#sending li').className === 'ok');

    const rows = await upload_rows(page);
    assert.deepEqual(rows, [
      { name: 'scan.pdf', note: 'Sent · 64 KB', class_name: 'ok', has_bar: false, button: null },
      { name: 'other.txt', note: texts.not_saved, class_name: 'bad', has_bar: false, button: texts.retry },
    ]);
    const notes = await upload_notes(page);
    assert.equal(notes.length, 3, 'one new row for the retry');
    assert.equal(notes[2].name, 'scan.pdf');
    assert.equal(notes[2].notes[0], texts.waiting);
    assert.deepEqual(finished_files(fixture.received), ['scan.pdf']);
    assert.ok(fs.readFileSync(path.join(fixture.received, 'scan.pdf')).equals(bytes));
  });
});
