// The window page's logic in headless Chromium, against a stand-in bridge:
// what each snapshot draws, what is left alone, the commands the buttons send,
// the warning line, the events and the poll's pace.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { snapshotWith, linuxFirewallHint, useWindowPages, WINDOWS_FIREWALL_HINT } = require('./window_page');
const { SIZE_TEXTS } = require('../support/size_texts');

const FOLDER_WARNING = 'Folders cannot be sent. Add the files inside them, or zip the folder first.';
const LINK = 'http://192.168.1.20:52626/0123456789abcdef0123456789abcdef/';
const OTHER_LINK = 'http://192.168.1.20:52626/fedcba9876543210fedcba9876543210/';

const windowPages = useWindowPages();

const file = (id, name, size) => ({ id, name, size });

describe('link and QR code', () => {
  test('a first snapshot without a link hides the code and shows the offline note', async () => {
    const w = await windowPages.open(snapshotWith({ link: null }));
    assert.equal(await w.page.locator('#qr').isHidden(), true);
    assert.equal(await w.page.locator('#offline').isVisible(), true);
    assert.equal(await w.text('#link'), '');
    assert.equal(await w.encoderCalls(), 0);
  });

  test('the code is drawn once per link: unchanged polls never call the encoder', async () => {
    const w = await windowPages.open(snapshotWith({ link: LINK }));
    assert.equal(await w.page.locator('#qr').isVisible(), true);
    assert.equal(await w.page.locator('#offline').isHidden(), true);
    assert.equal(await w.text('#link'), LINK);
    assert.equal(await w.encoderCalls(), 1);
    const firstDrawing = await w.page.locator('#qr').evaluate((canvas) => canvas.toDataURL());

    // Other fields change, the link does not.
    await w.setSnapshot(snapshotWith({ link: LINK, connected: true, offered: [file(1, 'a.txt', 5)] }));
    await w.nextPoll();
    await w.nextPoll();
    assert.equal(await w.encoderCalls(), 1);

    await w.setSnapshot(snapshotWith({ link: OTHER_LINK }));
    await w.nextPoll();
    assert.equal(await w.text('#link'), OTHER_LINK);
    assert.equal(await w.encoderCalls(), 2);
    assert.notEqual(await w.page.locator('#qr').evaluate((canvas) => canvas.toDataURL()), firstDrawing);
  });

  test('losing the network hides the code; when the link returns it is drawn afresh', async () => {
    const w = await windowPages.open(snapshotWith({ link: LINK }));
    await w.setSnapshot(snapshotWith({ link: null }));
    await w.nextPoll();
    assert.equal(await w.page.locator('#qr').isHidden(), true);
    assert.equal(await w.page.locator('#offline').isVisible(), true);
    assert.equal(await w.text('#link'), '');

    await w.setSnapshot(snapshotWith({ link: LINK }));
    await w.nextPoll();
    assert.equal(await w.page.locator('#qr').isVisible(), true);
    assert.equal(await w.page.locator('#offline').isHidden(), true);
    assert.equal(await w.text('#link'), LINK);
    assert.equal(await w.encoderCalls(), 2);
  });

  test("the firewall note is the system's advice from the snapshot, which stays while there is none", async () => {
    const w = await windowPages.open(snapshotWith({ link: null, firewall: null }));
    assert.equal(await w.text('#firewall'), '', 'the page has no advice of its own');

    await w.setSnapshot(snapshotWith({ firewall: linuxFirewallHint(40123) }));
    await w.nextPoll();
    assert.equal(await w.text('#firewall'), linuxFirewallHint(40123));

    await w.setSnapshot(snapshotWith({ link: null, firewall: null }));
    await w.nextPoll();
    assert.equal(await w.text('#firewall'), linuxFirewallHint(40123));

    await w.setSnapshot(snapshotWith({ firewall: WINDOWS_FIREWALL_HINT }));
    await w.nextPoll();
    assert.equal(await w.text('#firewall'), WINDOWS_FIREWALL_HINT);
  });
});

describe('status and lists', () => {
  test('the phone state and the folder follow the snapshot', async () => {
    const w = await windowPages.open(snapshotWith({ connected: false, folder: '/srv/a folder' }));
    const state = w.page.locator('#state');
    assert.equal(await state.textContent(), 'Waiting for the phone');
    assert.equal(await state.getAttribute('class'), null);
    assert.equal(await w.text('#folder'), '/srv/a folder');

    await w.setSnapshot(snapshotWith({ connected: true, folder: '/srv/other' }));
    await w.nextPoll();
    assert.equal(await state.textContent(), 'Phone connected');
    assert.equal(await state.getAttribute('class'), 'on');
    assert.equal(await w.text('#folder'), '/srv/other');

    await w.setSnapshot(snapshotWith({ connected: false, folder: '/srv/other' }));
    await w.nextPoll();
    assert.equal(await state.textContent(), 'Waiting for the phone');
    assert.equal(await state.evaluate((element) => element.classList.length), 0);
  });

  test('the same snapshot twice changes nothing and a focused Remove keeps its focus', async () => {
    const snapshot = snapshotWith({
      connected: true,
      offered: [file(3, 'first.txt', 10), file(4, 'second.txt', 20)],
      received: [file(0, 'photo.jpg', 2048)],
    });
    const w = await windowPages.open(snapshot);
    await w.page.getByRole('button', { name: 'Remove second.txt' }).focus();
    // Watch every change to the page while the same snapshot is drawn twice.
    await w.bridge(() => {
      window.pageChanges = [];
      new MutationObserver((records) => window.pageChanges.push(...records.map((r) => r.type)))
        .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await w.nextPoll();
    await w.nextPoll();
    assert.deepEqual(await w.bridge(() => window.pageChanges), []);
    assert.equal(await w.bridge(() => document.activeElement.getAttribute('aria-label')), 'Remove second.txt');
  });

  test('an unchanged snapshot is not drawn again: no element is even looked up, and a change still draws', async () => {
    const snapshot = snapshotWith({ connected: true, offered: [file(3, 'first.txt', 10)] });
    const w = await windowPages.open(snapshot);
    // Every reach into the page goes through an element lookup by id: count them.
    await w.bridge(() => {
      window.lookups = 0;
      const lookUp = Document.prototype.getElementById;
      document.getElementById = function (id) {
        window.lookups += 1;
        return lookUp.call(this, id);
      };
    });
    await w.nextPoll();
    await w.nextPoll();
    assert.equal(await w.bridge(() => window.lookups), 0);
    await w.setSnapshot({ ...snapshot, connected: false });
    await w.nextPoll();
    assert.equal(await w.text('#state'), 'Waiting for the phone');
    assert.ok((await w.bridge(() => window.lookups)) > 0);
  });

  test('lists show names as text, sizes, Remove only where offered, and the empty notes', async () => {
    const markup = '<b>bold</b><img src=x onerror="window.hacked=1">';
    const w = await windowPages.open(snapshotWith());
    const offeredNote = w.page.locator('#offered-empty');
    const receivedNote = w.page.locator('#received-empty');
    assert.equal(await offeredNote.textContent(), 'Drop files here. Only these files can be downloaded by the phone.');
    assert.equal(await offeredNote.isVisible(), true);
    assert.equal(await receivedNote.textContent(), 'Nothing yet.');
    assert.equal(await receivedNote.isVisible(), true);

    await w.setSnapshot(snapshotWith({
      offered: [file(7, markup, 1), file(9, 'b.bin', 1024)],
      received: [file(0, 'new.jpg', 3), file(1, 'old.jpg', 4)],
    }));
    await w.nextPoll();
    const offered = await w.bridge(() => [...document.querySelectorAll('#offered > li')].map((item) => ({
      name: item.querySelector('span').textContent,
      nameElements: item.querySelector('span').children.length,
      size: item.querySelector('small').textContent,
      button: item.querySelector('button')?.textContent,
      label: item.querySelector('button')?.getAttribute('aria-label'),
      type: item.querySelector('button')?.type,
    })));
    assert.deepEqual(offered, [
      { name: markup, nameElements: 0, size: '1 B', button: 'Remove', label: `Remove ${markup}`, type: 'button' },
      { name: 'b.bin', nameElements: 0, size: '1.0 KB', button: 'Remove', label: 'Remove b.bin', type: 'button' },
    ]);
    assert.equal(await w.bridge(() => window.hacked), undefined);
    const received = await w.bridge(() => [...document.querySelectorAll('#received > li')].map(
      (item) => [item.querySelector('span').textContent, item.querySelector('small').textContent,
        item.querySelectorAll('button').length]));
    assert.deepEqual(received, [['new.jpg', '3 B', 0], ['old.jpg', '4 B', 0]]);
    // The drop hint stays below a non-empty list; "Nothing yet." goes with the first file.
    assert.equal(await offeredNote.isVisible(), true);
    assert.equal(await receivedNote.isHidden(), true);
  });

  test('size texts', async () => {
    const cases = SIZE_TEXTS;
    const w = await windowPages.open(snapshotWith({ offered: cases.map(([bytes], index) => file(index + 1, `f${index}`, bytes)) }));
    const shown = await w.bridge(() => [...document.querySelectorAll('#offered small')].map((small) => small.textContent));
    assert.deepEqual(shown, cases.map(([, text]) => text));
  });
});

describe('commands and the warning line', () => {
  test('each button sends its command, then asks for status', async () => {
    const buttons = [
      ['Add files', 'pick_files'],
      ['Open folder', 'open_folder'],
      ['Change', 'change_folder'],
      ['New code', 'new_code'],
      ['veltrane.com', 'open_website'],
    ];
    const w = await windowPages.open(snapshotWith());
    for (const [label, command] of buttons) {
      const before = (await w.calls()).length;
      await w.page.getByRole('button', { name: label, exact: true }).click();
      await w.until((count) => window.testBridge.calls.length >= count + 2, before, `${command} and status`);
      const calls = (await w.calls()).slice(before);
      assert.deepEqual(calls.map((call) => call.name), [command, 'status'], label);
    }
  });

  test('Remove sends remove_file with the file id, then asks for status', async () => {
    const w = await windowPages.open(snapshotWith({ offered: [file(7, 'a.txt', 1), file(12, 'b.txt', 2)] }));
    const before = (await w.calls()).length;
    await w.page.getByRole('button', { name: 'Remove b.txt' }).click();
    await w.until((count) => window.testBridge.calls.length >= count + 2, before, 'remove_file and status');
    assert.deepEqual((await w.calls()).slice(before), [
      { name: 'remove_file', args: { id: 12 } },
      { name: 'status', args: {} },
    ]);
  });

  test('the notice switch shows the setting, and a click sends set_notify with its new state', async () => {
    const w = await windowPages.open(snapshotWith({ notify: false }));
    const toggle = w.page.getByRole('switch', { name: 'Notify me when something arrives' });
    assert.equal(await toggle.isChecked(), false);
    for (const on of [true, false]) {
      const before = (await w.calls()).length;
      await w.setSnapshot(snapshotWith({ notify: on }));
      await toggle.click();
      await w.until((count) => window.testBridge.calls.length >= count + 2, before, 'set_notify and status');
      const calls = (await w.calls()).slice(before).filter((call) => call.name !== 'status');
      assert.deepEqual(calls, [{ name: 'set_notify', args: { on } }]);
      assert.equal(await toggle.isChecked(), on);
    }
    // The program's setting wins at the next poll, as after a failed change.
    await w.setSnapshot(snapshotWith({ notify: true }));
    await w.nextPoll();
    assert.equal(await toggle.isChecked(), true);
  });

  test('a failing command shows its text unchanged until the next action', async () => {
    const text = 'Cannot create /media/gone/Sorvik: No such file or directory (os error 2)';
    for (const asError of [false, true]) {
      const w = await windowPages.open(snapshotWith());
      await w.bridge((failure) => { window.testBridge.failures.open_folder = failure; }, { text, asError });
      await w.page.getByRole('button', { name: 'Open folder' }).click();
      await w.until((expected) => document.getElementById('warn').textContent === expected, text, 'the warning');
      // A failed command does not ask for status.
      assert.equal((await w.calls()).at(-1).name, 'open_folder');
      // Polls leave the warning alone; the next action clears it.
      await w.nextPoll();
      assert.equal(await w.text('#warn'), text);
      await w.page.getByRole('button', { name: 'Add files' }).click();
      await w.until(() => document.getElementById('warn').textContent === '', undefined, 'the cleared warning');
      await windowPages.close();
    }
  });

  test('a failed poll shows its text and polling goes on at the same pace', async () => {
    const w = await windowPages.open(snapshotWith());
    await w.bridge(() => { window.testBridge.failures.status = { text: 'unexpected situation', asError: true }; });
    await w.nextPoll();
    assert.equal(await w.text('#warn'), 'unexpected situation');
    await w.bridge(() => { delete window.testBridge.failures.status; });
    await w.setSnapshot(snapshotWith({ connected: true }));
    await w.nextPoll();
    assert.equal(await w.text('#state'), 'Phone connected');
    // A successful poll does not clear the line.
    assert.equal(await w.text('#warn'), 'unexpected situation');
  });

  test('the next poll is scheduled one second after a slow one ends', async () => {
    const w = await windowPages.open(snapshotWith());
    await w.bridge(() => { window.testBridge.holdStatus = true; });
    await w.nextPoll();
    const waiting = await w.statusCalls();
    await w.page.clock.runFor(5000);
    assert.equal(await w.statusCalls(), waiting, 'a poll started while one was waiting');
    await w.bridge(() => {
      window.testBridge.holdStatus = false;
      window.testBridge.release();
    });
    await w.page.clock.runFor(999);
    assert.equal(await w.statusCalls(), waiting);
    await w.nextPoll();
  });
});

describe('events from the window', () => {
  test('dragging toggles the body class and the drop hint colours', async () => {
    const w = await windowPages.open(snapshotWith());
    const hintBorder = () => w.bridge(() => getComputedStyle(document.getElementById('offered-empty')).borderTopColor);
    const quiet = await hintBorder();
    await w.bridge(() => window.testBridge.handlers.dragging(true));
    assert.equal(await w.bridge(() => document.body.className), 'dragging');
    assert.equal(await hintBorder(), 'rgb(242, 106, 46)');
    await w.bridge(() => window.testBridge.handlers.dragging(false));
    assert.equal(await w.bridge(() => document.body.classList.contains('dragging')), false);
    assert.equal(await hintBorder(), quiet);
  });

  test('skipped shows or clears the folder warning and asks for status at once', async () => {
    const w = await windowPages.open(snapshotWith());
    for (const [count, warning, offered] of [[2, FOLDER_WARNING, [file(1, 'a.txt', 1)]], [0, '', [file(1, 'a.txt', 1), file(2, 'b.txt', 1)]]]) {
      await w.setSnapshot(snapshotWith({ offered }));
      const before = await w.statusCalls();
      await w.bridge((value) => window.testBridge.handlers.skipped(value), count);
      assert.equal(await w.text('#warn'), warning, `skipped ${count}`);
      assert.equal(await w.statusCalls(), before + 1, `skipped ${count}`);
      // The new files show without waiting for the poll.
      await w.until((length) => document.querySelectorAll('#offered > li').length === length, offered.length, 'the list');
    }
  });
});
