// The phone page's main flows in the other engines of phone browsers: WebKit
// (the engine family of iOS Safari) and Gecko (Firefox for Android). One
// table of scenarios runs in every engine through one small page interface,
// so a new engine is one entry in `engines` and a new flow one row in
// `scenarios`. Each engine starts one browser for the file; each scenario
// loads the page afresh from its own server, and the page keeps nothing
// across loads.
'use strict';
const { test, describe, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { temp_folder, use_harness, watch_folder } = require('./harness.js');
const { texts, note_recorder, body_recorder, file_bytes, test_limits } = require('./phone_page.js');
const { start_webkit, stop_webkit } = require('./webkit.js');
const { launch_firefox, phone_page } = require('./firefox.js');
const flow = require('./resume_flow.js');
const text_steps = require('./text_steps.js');

// Real time here: the poll runs every 3 s, so one poll fits well within this.
const poll_wait_ms = 8000;
const wait_step_ms = 50;
const upload_wait_ms = 30000;
const cut_upload_wait_ms = 120000;

async function wait_until(check, what, timeout_ms = poll_wait_ms) {
  const deadline = Date.now() + timeout_ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, wait_step_ms));
  }
}

// What a scenario may do with a page, whatever drives the engine:
//   run(script, ...args)   runs `script` in the page and resolves to its result
//   goto(link)             loads `link`
//   click(selector)        taps the first element matching `selector`
//   type(selector, text)   types `text` into a field as a keyboard would
//   choose(selector, files) picks these files on a file input
//   downloads              the folder where a tapped download is saved, where
//                          the engine offers 'downloads'
//   leave()                leaves the page, so it polls no server that stops
const engines = [
  {
    name: 'WebKit',
    offers: ['downloads'],
    async start() {
      const home = temp_folder('sorvik-webkit-home-');
      let webkit;
      try {
        webkit = await start_webkit({ home: home.folder });
      } catch (error) {
        home.remove();
        throw error;
      }
      const { driver } = webkit;
      return {
        downloads: home.folder,
        run: (script, ...args) => driver.executeScript(script, ...args),
        goto: (link) => driver.get(link),
        click: (selector) => driver.findElement(By.css(selector)).click(),
        async type(selector, text) {
          // The driver types what a keyboard can; emoji and line breaks are put in directly.
          if (/^[\x20-\x7e]*$/.test(text)) {
            await driver.findElement(By.css(selector)).sendKeys(text);
          } else {
            await driver.executeScript((field, value) => (document.querySelector(field).value = value), selector, text);
          }
        },
        choose: (selector, files) => driver.findElement(By.css(selector)).sendKeys(files.join('\n')),
        leave: () => driver.get('about:blank'),
        async stop() {
          await stop_webkit(webkit);
          home.remove();
        },
      };
    },
  },
  {
    // Its downloads go where WebDriver BiDi does not say.
    name: 'Firefox',
    offers: [],
    async start() {
      const browser = await launch_firefox();
      let page;
      const current = async () => {
        page ??= await phone_page(browser);
        return page;
      };
      return {
        run: async (script, ...args) => (await current()).evaluate(script, ...args),
        goto: async (link) => {
          await (await current()).goto(link);
        },
        click: async (selector) => (await current()).click(selector),
        type: async (selector, text) => (await current()).type(selector, text),
        choose: async (selector, files) => (await (await current()).$(selector)).uploadFile(...files),
        async leave() {
          await page?.close();
          page = undefined;
        },
        stop: () => browser.close(),
      };
    },
  },
];

const state = (page) => page.run(() => document.getElementById('state').textContent);

async function open_phone(page, link) {
  await page.goto(link);
  await wait_until(async () => (await state(page)) === texts.connected, 'Connected');
}

const download_rows = (page) =>
  page.run(() =>
    [...document.querySelectorAll('#files li')].map((row) => [
      row.querySelector('span').textContent,
      row.querySelector('small').textContent,
    ]),
  );

// Whether the element takes up room on the page, as a person would see it.
const shown = (page, id) =>
  page.run((element_id) => document.getElementById(element_id).getClientRects().length > 0, id);

function offered_file(fixture, name, contents) {
  const file = path.join(fixture.folder, name);
  fs.writeFileSync(file, contents);
  return file;
}

// Each row: its name, and run(page, fixture, engine_name). `needs` names what
// the engine must offer beyond the common interface; an engine without it
// skips the row and says so.
const scenarios = [
  {
    name: 'the empty note shows until a file is offered, then the list draws it',
    async run(page, fixture) {
      await open_phone(page, fixture.harness.link);
      assert.equal(await page.run(() => !document.getElementById('empty').hidden), true);
      assert.equal(await shown(page, 'empty'), true);
      assert.deepEqual(await download_rows(page), []);

      await fixture.harness.offer(offered_file(fixture, 'notes.txt', 'abc'));
      await wait_until(async () => (await download_rows(page)).length === 1, 'the offered row');
      assert.deepEqual(await download_rows(page), [['notes.txt', '3 B · Download']]);
      assert.equal(await shown(page, 'empty'), false);
    },
  },
  {
    name: 'tapping a row saves the file with its name and bytes',
    needs: 'downloads',
    async run(page, fixture) {
      const bytes = file_bytes(200 * 1024, 11);
      const name = 'Résumé final.pdf';
      await fixture.harness.offer(offered_file(fixture, name, bytes));
      await open_phone(page, fixture.harness.link);
      await wait_until(async () => (await download_rows(page)).length === 1, 'the offered row');
      await page.click('#files a');

      const saved = path.join(page.downloads, name);
      await wait_until(
        () => fs.existsSync(saved) && fs.statSync(saved).size === bytes.length,
        `${saved} with ${bytes.length} bytes`,
        15000,
      );
      assert.ok(fs.readFileSync(saved).equals(bytes));
      fs.rmSync(saved);
    },
  },
  {
    name: 'three files chosen together are sent one after another in the order chosen',
    async run(page, fixture) {
      const chosen = ['first.bin', 'second.bin', 'third.bin'].map((name, index) => {
        const bytes = file_bytes((index + 1) * 1024 * 1024, index + 20);
        return { name, bytes, file: offered_file(fixture, name, bytes) };
      });
      await open_phone(page, fixture.harness.link);
      await page.run(note_recorder);
      const watcher = watch_folder(fixture.received);
      await watcher.ready;
      await page.choose('#pick', chosen.map((entry) => entry.file));
      await wait_until(
        () => page.run(() => document.querySelectorAll('#sending li.ok, #sending li.bad').length === 3),
        'three finished uploads',
        upload_wait_ms,
      );
      const looks = await watcher.stop();

      const notes = await page.run(() => window.upload_notes);
      assert.deepEqual(
        notes.map((row) => [row.name, row.notes[0], row.notes.at(-1)]),
        [
          ['third.bin', texts.waiting, 'Sent · 3.0 MB'],
          ['second.bin', texts.waiting, 'Sent · 2.0 MB'],
          ['first.bin', texts.waiting, 'Sent · 1.0 MB'],
        ],
      );
      const status = await fixture.harness.status();
      assert.deepEqual(
        status.received.map((file) => file.name),
        ['third.bin', 'second.bin', 'first.bin'],
      );
      assert.ok(looks.every((look) => look.parts.length <= 1), 'two part files existed at once');
      for (const entry of chosen) {
        assert.ok(fs.readFileSync(path.join(fixture.received, entry.name)).equals(entry.bytes));
      }
    },
  },
  {
    name: 'after a new code the page says the code is old and keeps its list',
    async run(page, fixture) {
      await fixture.harness.offer(offered_file(fixture, 'report.pdf', 'pdf'));
      await open_phone(page, fixture.harness.link);
      await wait_until(async () => (await download_rows(page)).length === 1, 'the offered row');
      await fixture.harness.new_code();
      await wait_until(async () => (await state(page)) === texts.old_code, 'the old-code text');
      assert.deepEqual(await download_rows(page), [['report.pdf', '3 B · Download']]);
    },
  },
  {
    name: 'texts: sent from the box, shown as safe cards, copied on a page without the clipboard',
    async run(page, fixture) {
      for (const text of text_steps.computer_texts) await fixture.harness.send_text(text);
      await open_phone(page, fixture.harness.link);
      for (const sent of text_steps.phone_texts) {
        await page.type('#text', sent);
        await page.click('#send-text');
        await wait_until(async () => (await fixture.harness.texts())[0]?.text === sent, sent);
        await wait_until(() => page.run(() => document.getElementById('text').value === ''), 'the box emptied');
      }
      await wait_until(
        () => page.run((count) => document.querySelectorAll('#texts li').length === count, text_steps.computer_texts.length),
        'the cards',
      );
      await text_steps.check_cards(await page.run(text_steps.read_cards));

      // As on a plain-HTTP page, where the clipboard interface is missing.
      await page.run(() => {
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
      });
      await page.click('#texts li button');
      await wait_until(
        () => page.run((copied) => document.querySelector('#texts li button').textContent === copied, texts.copied),
        texts.copied,
      );
    },
  },
  {
    name: 'a 40 MB upload cut twice goes on by itself and arrives whole, once',
    async run(page, fixture, engine) {
      const prepared = await flow.prepare_cut_twice(fixture);
      fixture.proxy = prepared.proxy;
      await open_phone(page, prepared.link);
      await page.run(note_recorder);
      await page.run(body_recorder);
      const started = Date.now();
      await page.choose('#pick', [prepared.file]);
      await wait_until(
        () => page.run(() => /^Sent · /.test(document.querySelector('#sending li small')?.textContent ?? '')),
        'the upload sent',
        cut_upload_wait_ms,
      );
      const [row] = await page.run(() => window.upload_notes);
      const bodies = await page.run(() => window.upload_bodies);
      await flow.check_cut_twice(fixture, prepared, { engine, notes: row.notes, bodies, started });
    },
  },
];

for (const engine of engines) {
  describe(engine.name, () => {
    let page;
    before(async () => {
      page = await engine.start();
    });
    after(async () => {
      await page?.stop();
    });
    const fixture = use_harness({
      before_stop: async () => {
        await page?.leave();
      },
    });
    afterEach(async () => {
      await fixture.proxy?.close();
      fixture.proxy = undefined;
    });

    for (const scenario of scenarios) {
      const skip =
        scenario.needs && !engine.offers.includes(scenario.needs) ? `${engine.name} offers no ${scenario.needs}` : false;
      test(scenario.name, { ...test_limits, skip }, async () => {
        await scenario.run(page, fixture, engine.name);
      });
    }
  });
}
