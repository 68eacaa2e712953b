// The download list: empty note, rows drawn from the server's list, downloads
// by tapping a row, names shown as text and the size texts.
'use strict';
const { test, describe, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const page_steps = require('./phone_page.js');
const { SIZE_TEXTS } = require('../support/size_texts');
const { test_limits, texts, open_phone, download_rows, file_bytes } = page_steps;

const poll_ms = 3000;
const fixture = page_steps.use_phone_page({ context: true });
beforeEach(() => {
  fs.mkdirSync(path.join(fixture.folder, 'offered'));
});

// The status and headers of a GET, the body dropped.
function response_head(address) {
  return new Promise((resolve, reject) => {
    const request = http.get(address, (response) => {
      response.resume();
      resolve({ status: response.statusCode, headers: response.headers });
    });
    request.setTimeout(10000, () => request.destroy(new Error(`no answer from ${address}`)));
    request.on('error', reject);
  });
}

// Runs the paused clock to the next poll and waits until the page has dealt
// with its answer: the state line is blanked first and comes back with it.
async function one_poll(page) {
  await page.evaluate(() => {
    document.getElementById('state').textContent = '';
  });
  await page.clock.runFor(poll_ms);
  await page_steps.wait_for_state(page, texts.connected);
}

function offered_file(name, contents) {
  const file = path.join(fixture.folder, 'offered', name);
  fs.writeFileSync(file, contents);
  return file;
}

describe('page', () => {
  test('the served page has the structure, texts and references phones rely on', test_limits, async () => {
    const page = await fixture.context.newPage();
    const response = await page.goto(fixture.harness.link);
    assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
    // Read the markup as served, before the script changed anything.
    const served = await page.evaluate((html) => {
      const doc = new DOMParser().parseFromString(html, 'text/html');
      const text = (selector) => doc.querySelector(selector)?.textContent;
      const pick = doc.getElementById('pick');
      return {
        lang: doc.documentElement.lang,
        charset: doc.querySelector('meta[charset]')?.getAttribute('charset'),
        viewport: doc.querySelector('meta[name=viewport]')?.content,
        title: doc.title,
        style_sheets: [...doc.querySelectorAll('link[rel=stylesheet]')].map((link) => link.getAttribute('href')),
        scripts: [...doc.scripts].map((script) => script.getAttribute('src')),
        script_last_in_body: doc.body.lastElementChild?.tagName === 'SCRIPT',
        heading: text('header h1'),
        state: [text('header #state'), doc.getElementById('state')?.getAttribute('role')],
        sections: [...doc.querySelectorAll('main > section > h2')].map((heading) => heading.textContent),
        pick_label: [doc.querySelector('label.pick')?.firstChild?.textContent, pick?.parentElement?.className],
        pick_input: [pick?.type, pick?.multiple],
        lists: [...doc.querySelectorAll('main ul')].map((list) => [list.id, list.children.length]),
        empty: [text('#empty'), doc.getElementById('empty')?.className],
        inline_code: doc.querySelectorAll('script:not([src]), style, [style]').length,
      };
    }, await response.text());
    assert.deepEqual(served, {
      lang: 'en',
      charset: 'utf-8',
      viewport: 'width=device-width,initial-scale=1,viewport-fit=cover',
      title: 'Sorvik',
      style_sheets: ['phone.css'],
      scripts: ['phone.js'],
      script_last_in_body: true,
      heading: 'Sorvik',
      state: ['Connecting\u2026', 'status'],
      sections: ['Send to the computer', 'From the computer'],
      pick_label: ['Choose files', 'pick'],
      pick_input: ['file', true],
      lists: [
        ['sending', 0],
        ['texts', 0],
        ['files', 0],
      ],
      empty: [texts.empty, 'dim'],
      inline_code: 0,
    });
  });
});

describe('download list', () => {
  test('the empty note shows until a file is offered and goes at the next poll', test_limits, async () => {
    const page = await fixture.context.newPage();
    const problems = page_steps.watch_problems(page);
    await page_steps.install_paused_clock(page);
    await page.goto(fixture.harness.link);
    await page_steps.wait_for_state(page, texts.connected);
    assert.equal(await page.locator('#empty').isVisible(), true);
    assert.equal(await page.locator('#empty').textContent(), texts.empty);
    assert.deepEqual(await download_rows(page), []);

    assert.equal(await fixture.harness.offer(offered_file('notes.txt', 'abc')), true);
    await one_poll(page);
    assert.equal(await page.locator('#empty').isVisible(), false);
    assert.deepEqual(await download_rows(page), [
      { name: 'notes.txt', size: '3 B · Download', href: 'file/1', download: 'notes.txt' },
    ]);

    // Removing the only file brings the note back.
    assert.equal(await fixture.harness.command('remove 1'), 'ok');
    await one_poll(page);
    assert.deepEqual(await download_rows(page), []);
    assert.equal(await page.locator('#empty').isVisible(), true);
    assert.deepEqual(problems, []);
  });

  test('rows follow the server order and are not redrawn while the list is unchanged', test_limits, async () => {
    for (const name of ['a.txt', 'b.txt', 'c.txt']) await fixture.harness.offer(offered_file(name, name));
    const page = await fixture.context.newPage();
    await page_steps.install_paused_clock(page);
    await page.goto(fixture.harness.link);
    await page_steps.wait_for_state(page, texts.connected);
    await page_steps.wait_for(page, () => document.querySelectorAll('#files li').length === 3);
    assert.deepEqual((await download_rows(page)).map((row) => row.name), ['a.txt', 'b.txt', 'c.txt']);

    await page.evaluate(() => {
      window.list_changes = 0;
      new MutationObserver(() => window.list_changes++).observe(document.getElementById('files'), {
        childList: true,
        subtree: true,
      });
    });
    await one_poll(page);
    await one_poll(page);
    assert.equal(await page.evaluate(() => window.list_changes), 0);
  });

  test('tapping a row downloads the file with its name and bytes', test_limits, async () => {
    const cases = [
      {
        name: 'photo 1.jpg',
        bytes: file_bytes(300 * 1024, 7),
        saved: 'photo 1.jpg',
        disposition: `attachment; filename="photo 1.jpg"; filename*=UTF-8''photo%201.jpg`,
      },
      {
        name: 'Résumé final.pdf',
        bytes: file_bytes(1536, 8),
        saved: 'Résumé final.pdf',
        disposition: `attachment; filename="R_sum_ final.pdf"; filename*=UTF-8''R%C3%A9sum%C3%A9%20final.pdf`,
      },
      // Chromium rewrites the quotes and the colon in the saved name, so the header is what shows them intact.
      {
        name: 'say "hi": now.txt',
        bytes: Buffer.from('hi\n'),
        saved: 'say _hi__ now.txt',
        disposition: `attachment; filename="say _hi_: now.txt"; filename*=UTF-8''say%20%22hi%22%3A%20now.txt`,
      },
      {
        name: 'empty.bin',
        bytes: Buffer.alloc(0),
        saved: 'empty.bin',
        disposition: `attachment; filename="empty.bin"; filename*=UTF-8''empty.bin`,
      },
    ];
    for (const entry of cases) assert.equal(await fixture.harness.offer(offered_file(entry.name, entry.bytes)), true);
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page_steps.wait_for(page, (count) => document.querySelectorAll('#files li').length === count, cases.length);

    for (const entry of cases) {
      const link = page.locator('#files a', { hasText: entry.name });
      const [download] = await Promise.all([page.waitForEvent('download'), link.tap()]);
      assert.ok(fs.readFileSync(await download.path()).equals(entry.bytes), `bytes of ${entry.name}`);
      assert.equal(download.suggestedFilename(), entry.saved);
      // Playwright reports no response for a download: ask for the row's own address again.
      const address = new URL(await link.getAttribute('href'), page.url());
      const head = await response_head(address);
      assert.equal(head.status, 200);
      assert.equal(head.headers['content-disposition'], entry.disposition);
    }
  });

  test('names with markup characters are shown as text', test_limits, async () => {
    const name = '<img src=x onerror=window.injected=1> & <b>bold<\\b>.txt';
    assert.equal(await fixture.harness.offer(offered_file(name, 'x')), true);
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page.waitForSelector('#files li');
    assert.deepEqual(await download_rows(page), [
      { name, size: '1 B · Download', href: 'file/1', download: name },
    ]);
    assert.equal(await page.locator('#files img, #files b').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });
});

describe('size texts', () => {
  test('sizes are written in the units of the table', test_limits, async () => {
    const cases = SIZE_TEXTS;
    await page_steps.offer_sized_files(fixture, cases.map(([bytes]) => [`size-${bytes}`, bytes]));
    const page = await open_phone(fixture.context, fixture.harness.link);
    await page_steps.wait_for(page, (count) => document.querySelectorAll('#files li').length === count, cases.length);
    const shown = Object.fromEntries((await download_rows(page)).map((row) => [row.name, row.size]));
    for (const [bytes, text] of cases) assert.equal(shown[`size-${bytes}`], `${text} · Download`, `${bytes} bytes`);
  });
});
