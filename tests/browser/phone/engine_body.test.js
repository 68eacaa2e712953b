// Each engine sends its pieces its own way: Chromium and Firefox as slices
// of the file, streamed from it, in large pieces; WebKit as bytes read into
// memory, in smaller ones, since it never finishes a request whose body is a
// slice of a picked file. In every engine the next piece starts while the
// one before it is still on its way, and a file that can no longer be read
// ends its row with the unreadable text instead of pausing for ever.
'use strict';
const { test, describe, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { launchChromium, phoneContext } = require('../support/chromium.js');
const { temp_folder, use_harness } = require('./harness.js');
const { CuttingProxy } = require('./cutting_proxy.js');
const { texts, body_recorder, note_recorder, file_bytes, test_limits } = require('./phone_page.js');
const { launch_firefox, phone_page } = require('./firefox.js');
const { start_webkit, stop_webkit } = require('./webkit.js');
const flow = require('./resume_flow.js');

const wait_ms = 60000;
const wait_step_ms = 100;

// One way to drive each engine: open a link, run a function in the page,
// choose a file, leave the page. Each starts its browser once and closes it
// at the end.
const engines = [
  {
    engine: 'Chromium',
    async start() {
      const browser = await launchChromium();
      let context;
      let page;
      return {
        async open(link) {
          await context?.close();
          context = await phoneContext(browser);
          page = await context.newPage();
          await page.goto(link);
        },
        run: (script, arg) => page.evaluate(script, arg),
        choose: (file) => page.setInputFiles('#pick', file),
        async leave() {
          await context?.close();
          context = undefined;
        },
        close: () => browser.close(),
      };
    },
  },
  {
    engine: 'Firefox',
    async start() {
      const browser = await launch_firefox();
      let page;
      return {
        async open(link) {
          await page?.close();
          page = await phone_page(browser);
          await page.goto(link);
        },
        run: (script, arg) => page.evaluate(script, arg),
        choose: async (file) => (await page.$('#pick')).uploadFile(file),
        async leave() {
          await page?.close();
          page = undefined;
        },
        close: () => browser.close(),
      };
    },
  },
  {
    engine: 'WebKit',
    async start() {
      const home = temp_folder('sorvik-webkit-home-');
      const webkit = await start_webkit({ home: home.folder });
      return {
        open: (link) => webkit.driver.get(link),
        run: (script, arg) => webkit.driver.executeScript(script, arg),
        choose: (file) => webkit.driver.findElement(By.id('pick')).sendKeys(file),
        leave: () => webkit.driver.get('about:blank'),
        async close() {
          await stop_webkit(webkit);
          home.remove();
        },
      };
    },
  },
];

function in_page(browser, script, arg) {
  return browser.run(script, arg);
}

async function wait_in_page(browser, script, arg, what) {
  const deadline = Date.now() + wait_ms;
  for (;;) {
    if (await in_page(browser, script, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, wait_step_ms));
  }
}

// Runs in the page: the first upload request for the piece at `offset` is
// held back for `hold_ms` before it really goes, as a connection whose first
// packet was lost is opened only when the phone's system sends it again.
// window.held tells what became of it: whether the page gave up on it while
// it was held, and whether it went after all.
function hold_first_piece_at({ offset, hold_ms }) {
  window.held = { seen: false, dropped: false, went: false };
  const open = XMLHttpRequest.prototype.open;
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    this.held_url = String(url);
    return open.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function (body) {
    const at_offset = new RegExp(`[?&]offset=${offset}(&|$)`).test(this.held_url);
    if (!/upload\?/.test(this.held_url) || !at_offset || window.held.seen) return send.call(this, body);
    window.held.seen = true;
    const request = this;
    const abort = request.abort;
    request.abort = function () {
      window.held.dropped = true;
      return abort.call(request);
    };
    setTimeout(() => {
      if (window.held.dropped) return;
      window.held.went = true;
      send.call(request, body);
    }, hold_ms);
    return undefined;
  };
}

function top_note_matches(source) {
  return new RegExp(source).test(document.querySelector('#sending li small')?.textContent ?? '');
}

for (const { engine, start } of engines) {
  describe(engine, () => {
    const expected_body = flow.body_by_engine[engine];
    const piece = flow.piece_by_body[expected_body];
    let browser;
    let proxy;
    before(async () => {
      browser = await start();
    });
    after(async () => {
      await browser?.close();
    });
    const fixture = use_harness({
      before_stop: async () => {
        await browser?.leave();
      },
    });
    afterEach(async () => {
      await proxy?.close();
      proxy = undefined;
    });

    // The page through a proxy that sees each request's body, with its bodies and notes recorded.
    async function open_page() {
      proxy = await CuttingProxy.start(new URL(fixture.harness.link).port);
      await browser.open(proxy.link(fixture.harness.link));
      await wait_in_page(
        browser,
        (text) => document.getElementById('state').textContent === text,
        texts.connected,
        'the first list',
      );
      await in_page(browser, note_recorder);
      await in_page(browser, body_recorder);
    }

    test(`a 40 MB file goes as ${expected_body} bodies of at most ${piece} bytes, two at once`, test_limits, async () => {
      const name = 'concert.mp4';
      const bytes = file_bytes(40 * 1000 * 1000, 31);
      const file = path.join(fixture.folder, name);
      fs.writeFileSync(file, bytes);
      await open_page();
      // Slow enough that a body handed to the browser's socket is still on its way for a while.
      proxy.limit_rate(50 * 1000 * 1000);
      await browser.choose(file);
      await wait_in_page(browser, top_note_matches, '^Sent · ', 'the upload sent');

      // The pieces the computer was sent: each where the last ended, none larger than the piece size.
      const pieces = [];
      for (let offset = 0; offset < bytes.length; offset += piece) {
        pieces.push([offset, Math.min(piece, bytes.length - offset)]);
      }
      const uploads = proxy.requests(flow.upload_pattern);
      // Two go at once, so their connections may open in either order.
      assert.deepEqual(
        uploads
          .map((entry) => [Number(flow.query_of(entry).get('offset')), CuttingProxy.body_bytes(entry)])
          .sort((left, right) => left[0] - right[0]),
        pieces,
      );
      assert.deepEqual(
        await in_page(browser, () => window.upload_bodies),
        pieces.map(() => expected_body),
      );
      // Each next piece went while the one before it was still on its way, never more than two at once.
      assert.equal(await in_page(browser, () => window.upload_most_at_once), 2);
      assert.ok(fs.readFileSync(path.join(fixture.received, name)).equals(bytes));
    });

    // The first piece, and the one that follows it while it is on its way.
    for (const [which, held_offset] of [
      ['first', 0],
      ['second', piece],
    ]) {
      test(`a ${which} piece whose connection does not open is sent again on a new one, without a pause`, test_limits, async () => {
        const name = 'late connection.mov';
        const bytes = file_bytes(piece + 2 * 1024 * 1024, 33);
        const file = path.join(fixture.folder, name);
        fs.writeFileSync(file, bytes);
        await open_page();
        // Held far longer than a working connection takes to show progress.
        await in_page(browser, hold_first_piece_at, { offset: held_offset, hold_ms: 10000 });
        await browser.choose(file);
        await wait_in_page(browser, top_note_matches, '^Sent · ', 'the upload sent');

        const held = await in_page(browser, () => window.held);
        assert.deepEqual(held, { seen: true, dropped: true, went: false });
        const [row] = await in_page(browser, () => window.upload_notes);
        assert.ok(!row.notes.some((note) => note.startsWith(texts.paused)), JSON.stringify(row.notes));
        // The computer never heard of the dropped request, and was not asked for its count.
        assert.equal(proxy.requests(/^GET \S*upload\?/).length, 0);
        const offsets = proxy.requests(flow.upload_pattern).map((entry) => Number(flow.query_of(entry).get('offset')));
        assert.equal(offsets.filter((offset) => offset === held_offset).length, 1, `offsets: ${offsets}`);
        assert.ok(fs.readFileSync(path.join(fixture.received, name)).equals(bytes));
      });
    }

    test('a file deleted while its upload is paused ends as unreadable, not paused', test_limits, async () => {
      const name = 'deleted photo.heic';
      const file = path.join(fixture.folder, name);
      fs.writeFileSync(file, file_bytes(3 * 1000 * 1000, 32));
      await open_page();
      // The computer is out of reach: the first try fails and the upload pauses.
      proxy.down = true;
      await browser.choose(file);
      await wait_in_page(browser, top_note_matches, '^Paused · ', 'the pause');
      // The photo goes from the phone; the next try reaches the computer.
      fs.rmSync(file);
      proxy.down = false;
      await wait_in_page(
        browser,
        () => document.querySelector('#sending li.bad, #sending li.ok') !== null,
        undefined,
        'the row finished',
      );

      const [row] = await in_page(browser, () => window.upload_notes);
      assert.equal(row.notes.at(-1), texts.unreadable, JSON.stringify(row.notes));
      assert.deepEqual((await fixture.harness.status()).received, []);
    });
  });
}
