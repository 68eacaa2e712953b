// bridge.js in headless Chromium over each web view's channel, each played
// by a stand-in that the test answers by hand: WebKit's script message
// handler (a promise per message) and WebView2's postMessage with `message`
// events. The page's calls must get their own answers whatever the order,
// errors must arrive as their plain text, and events must reach every listener.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const { launchChromium } = require('../support/chromium');

const bridgeSource = fs.readFileSync(path.resolve(__dirname, '../../../src/app/bridge.js'), 'utf8');

// Runs in the page before bridge.js. `window.channel` is the test's side:
// `sent` holds every message the page posted, `answer(index, text)` hands
// the program's answer to message `index`, `send(text)` a text of its own.
function installChannel(kind) {
  const channel = { sent: [] };
  window.channel = channel;
  if (kind === 'webkit') {
    const pending = [];
    window.webkit = {
      messageHandlers: {
        sorvik: {
          postMessage(text) {
            channel.sent.push(text);
            return new Promise((resolve) => pending.push(resolve));
          },
        },
      },
    };
    channel.answer = (index, text) => pending[index](text);
    // WebKitGTK reaches the page only by running a script in it.
    channel.send = (text) => window.sorvik._receive(text);
  } else {
    const listeners = [];
    window.chrome = {
      webview: {
        postMessage(text) {
          channel.sent.push(text);
        },
        addEventListener(type, listener) {
          if (type === 'message') listeners.push(listener);
        },
      },
    };
    // PostWebMessageAsString hands over the text, PostWebMessageAsJson the
    // parsed value: alternate, so both forms are taken.
    let count = 0;
    channel.send = (text) => {
      count += 1;
      const data = count % 2 === 0 ? JSON.parse(text) : text;
      for (const listener of listeners) listener({ data });
    };
    channel.answer = (index, text) => channel.send(text);
  }
}

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

async function openPage(kind) {
  const context = await browser.newContext();
  await context.addInitScript(installChannel, kind);
  await context.addInitScript(bridgeSource);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto('data:text/html,<p>bridge</p>');
  return { page, errors, close: () => context.close() };
}

for (const kind of ['webkit', 'webview2']) {
  describe(`bridge.js over ${kind}`, () => {
    test('each call gets its own answer when answers come out of order', async () => {
      const { page, errors, close } = await openPage(kind);
      const outcome = await page.evaluate(async () => {
        const results = [];
        const calls = [
          window.sorvik.invoke('status'),
          window.sorvik.invoke('pick_files'),
          window.sorvik.invoke('remove_file', { id: 3 }),
        ].map((call, index) => call.then((value) => results.push([index, value])));
        const sent = window.channel.sent.map((text) => JSON.parse(text));
        // The dialog answers last, the status after the removal.
        const answer = (index, result) => window.channel.answer(index, JSON.stringify({ id: sent[index].id, result }));
        answer(2, null);
        answer(0, { link: null, connected: true });
        answer(1, null);
        await Promise.all(calls);
        return { sent, results };
      });
      assert.deepEqual(
        outcome.sent.map(({ command, args }) => [command, args]),
        [
          ['status', null],
          ['pick_files', null],
          ['remove_file', { id: 3 }],
        ],
      );
      assert.equal(new Set(outcome.sent.map(({ id }) => id)).size, 3, 'every call has an id of its own');
      assert.deepEqual(outcome.results, [
        [2, null],
        [0, { link: null, connected: true }],
        [1, null],
      ]);
      assert.deepEqual(errors, []);
      await close();
    });

    test('status polls say the snapshot they hold: an unchanged answer gives that very snapshot back, a changed one the new one at once', async () => {
      const { page, errors, close } = await openPage(kind);
      const first = { link: 'http://192.168.50.2:52626/' + 'a'.repeat(32) + '/', connected: false, offered: [] };
      const changed = { ...first, connected: true };
      const outcome = await page.evaluate(
        async ({ first, changed }) => {
          const sent = () => window.channel.sent.map((text) => JSON.parse(text));
          const answer = (index, fields) => window.channel.answer(index, JSON.stringify({ id: sent()[index].id, ...fields }));
          // Put in before the page's own scripts run: the first status call
          // needs no message at all.
          window.channel.send(JSON.stringify({ first, version: 4 }));
          const shown = await window.sorvik.invoke('status');
          const messagesAfterFirst = sent().length;

          const unchanged = window.sorvik.invoke('status');
          answer(0, { same: 4 });
          const again = await unchanged;

          const poll = window.sorvik.invoke('status');
          answer(1, { result: changed, version: 5 });
          const fresh = await poll;

          const next = window.sorvik.invoke('status');
          const other = window.sorvik.invoke('new_code');
          answer(2, { same: 5 });
          answer(3, { result: null });
          const nextValue = await next;
          await other;
          return {
            shown,
            messagesAfterFirst,
            sameObject: again === shown,
            fresh,
            freshKept: nextValue === fresh,
            seen: sent().map((message) => [message.command, message.seen]),
          };
        },
        { first, changed },
      );
      assert.deepEqual(outcome.shown, first);
      assert.equal(outcome.messagesAfterFirst, 0, 'the first call is answered by the snapshot put in before load');
      assert.equal(outcome.sameObject, true, 'an unchanged answer resolves with the snapshot the page holds');
      assert.deepEqual(outcome.fresh, changed);
      assert.equal(outcome.freshKept, true);
      assert.deepEqual(outcome.seen, [
        ['status', 4],
        ['status', 4],
        ['status', 5],
        ['new_code', undefined],
      ]);
      assert.deepEqual(errors, []);
      await close();
    });

    test('an error reaches the page as its plain text', async () => {
      const { page, errors, close } = await openPage(kind);
      const text = 'Cannot create /media/stick/Sorvik: No such file or directory (os error 2)';
      const rejected = await page.evaluate(async (message) => {
        const call = window.sorvik.invoke('open_folder');
        const { id } = JSON.parse(window.channel.sent[0]);
        window.channel.answer(0, JSON.stringify({ id, error: message }));
        return call.then(
          () => 'resolved',
          (error) => ({ type: typeof error, error }),
        );
      }, text);
      assert.deepEqual(rejected, { type: 'string', error: text });
      assert.deepEqual(errors, []);
      await close();
    });

    test('an event reaches every listener of its name, and only those', async () => {
      const { page, errors, close } = await openPage(kind);
      const seen = await page.evaluate(() => {
        const seen = [];
        window.sorvik.listen('dragging', (value) => seen.push(['first', value]));
        const stop = window.sorvik.listen('dragging', (value) => seen.push(['second', value]));
        window.sorvik.listen('skipped', (value) => seen.push(['skipped', value]));
        const send = (event, payload) => window.channel.send(JSON.stringify({ event, payload }));
        send('dragging', true);
        stop();
        send('dragging', false);
        send('skipped', 2);
        return seen;
      });
      assert.deepEqual(seen, [
        ['first', true],
        ['second', true],
        ['first', false],
        ['skipped', 2],
      ]);
      assert.deepEqual(errors, []);
      await close();
    });
  });
}
