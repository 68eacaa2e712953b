// bridge.js in headless Chromium with a stand-in for WebView2's
// window.chrome.webview: WebView2 keeps file drags over the page to itself,
// so the page hands each one on with postMessageWithAdditionalObjects and its
// File objects, and the program reads their paths. Drags of anything but
// files, and drags moving between the page's own elements, are not handed on.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { launchChromium } = require('../support/chromium');

const bridgeSource = fs.readFileSync(path.resolve(__dirname, '../../../src/app/bridge.js'), 'utf8');

// Runs before bridge.js: a WebView2 channel that keeps what the page posted,
// the File objects by name.
function installWebView() {
  const posted = [];
  window.posted = posted;
  window.chrome = {
    webview: {
      postMessage(text) {
        posted.push({ text, files: null });
      },
      postMessageWithAdditionalObjects(text, objects) {
        posted.push({ text, files: Array.from(objects, (file) => file.name) });
      },
      addEventListener() {},
    },
  };
}

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

test('file drags are handed on with their files; the page keeps the drop', async () => {
  const context = await browser.newContext();
  await context.addInitScript(installWebView);
  await context.addInitScript(bridgeSource);
  const page = await context.newPage();
  await page.goto('data:text/html,<main><p id="inner">drop here</p></main>');
  const outcome = await page.evaluate(() => {
    const files = new DataTransfer();
    files.items.add(new File(['one'], 'one.txt'));
    files.items.add(new File(['two'], '日本語.txt'));
    const text = new DataTransfer();
    text.setData('text/plain', 'just text');
    const inner = document.getElementById('inner');
    const fire = (target, type, transfer) => {
      const event = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const kept = {};
    // A drag of files over the page, moving onto an inner element and back
    // (Chromium sends enter before leave), leaving, coming back and dropping.
    kept.enter = fire(document.body, 'dragenter', files);
    fire(inner, 'dragenter', files);
    fire(document.body, 'dragleave', files);
    kept.over = fire(inner, 'dragover', files);
    fire(inner, 'dragleave', files);
    fire(document.body, 'dragenter', files);
    kept.drop = fire(inner, 'drop', files);
    // A drag of text is the page's own business.
    kept.text = fire(document.body, 'dragenter', text);
    fire(document.body, 'dragleave', text);
    fire(document.body, 'drop', text);
    return { posted: window.posted, kept };
  });
  assert.deepEqual(
    outcome.posted.map(({ text, files }) => [JSON.parse(text), files]),
    [
      [{ drag: 'enter' }, ['one.txt', '日本語.txt']],
      [{ drag: 'leave' }, []],
      [{ drag: 'enter' }, ['one.txt', '日本語.txt']],
      [{ drag: 'drop' }, ['one.txt', '日本語.txt']],
    ],
  );
  // The web view must not open a dropped file itself.
  assert.deepEqual(outcome.kept, { enter: true, over: true, drop: true, text: false });
  await context.close();
});
