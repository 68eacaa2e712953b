// The window page's logic. It keeps no state beyond what it last drew: once a
// second it asks the program for the status snapshot and redraws only what
// changed, so polling never flickers or steals the keyboard focus.
// Everything runs on the web view's one script thread.
'use strict';

(function () {
  const UNITS = ['B', 'KB', 'MB', 'GB'];
  const POLL_MILLISECONDS = 1000;
  const FOLDER_WARNING = 'Folders cannot be sent. Add the files inside them, or zip the folder first.';
  // The symbol is dark on light although the page around it is dark.
  const CODE_LIGHT = '#f5f1ea';
  const CODE_DARK = '#171717';
  // Four light cells at least on every side: the quiet zone a reader needs.
  const QUIET_CELLS = 4;

  const element = (id) => document.getElementById(id);

  // The link last drawn: undefined until the first snapshot, then text or null.
  let link;
  // The JSON text of the snapshot last drawn. A poll that brings the same
  // snapshot again stops there: an idle window touches neither the DOM nor
  // the layout, once a second for as long as it stays open.
  let shownSnapshot;
  // The snapshot object last drawn.
  let shownObject;
  // Per list id, the JSON text of the file array last drawn.
  const shown = {};
  // Texts from the phone shown whole, by id, until the window closes.
  const wholeTexts = new Map();

  // The window shell injects this object before the page runs.
  function call(name, args) {
    return window.sorvik.invoke(name, args || {});
  }

  // Commands fail with plain text; the bridge may hand it over as a string or
  // inside an Error. Either way the user sees the text unchanged.
  function errorText(error) {
    if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
      return error.message;
    }
    return String(error);
  }

  // Writes only when the text differs, so an unchanged poll touches nothing
  // (and a selection inside selectable text survives).
  function setText(target, text) {
    if (target.textContent !== text) target.textContent = text;
  }

  function size(bytes) {
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
      value /= 1024;
      unit += 1;
    }
    // toFixed rounds the exact value, the larger one on a tie, as the phone page does.
    const number = unit > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value));
    return number + ' ' + UNITS[unit];
  }

  function warn(message) {
    setText(element('warn'), message);
  }

  function row(file, removable) {
    const item = document.createElement('li');
    const name = document.createElement('span');
    name.textContent = file.name;
    const sizeText = document.createElement('small');
    sizeText.textContent = size(file.size);
    item.append(name, sizeText);
    if (removable) {
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', 'Remove ' + file.name);
      remove.addEventListener('click', () => act('remove_file', { id: file.id }));
      item.append(remove);
    }
    return item;
  }

  function list(id, files, removable) {
    const text = JSON.stringify(files);
    if (shown[id] === text) return;
    shown[id] = text;
    element(id).replaceChildren(...files.map((file) => row(file, removable)));
    // The offered list's note doubles as the drop hint, so it always stays.
    element(id + '-empty').hidden = !removable && files.length > 0;
  }

  function button(label, onClick) {
    const control = document.createElement('button');
    control.type = 'button';
    control.textContent = label;
    control.addEventListener('click', onClick);
    return control;
  }

  // A text from the phone: its first lines (or the whole, once asked for),
  // "Copy", and "Open" only when the whole text is one web link. Nothing is
  // copied or opened but on a click.
  function receivedTextRow(text) {
    const item = document.createElement('li');
    const body = document.createElement('span');
    body.textContent = wholeTexts.get(text.id) ?? text.preview;
    item.append(body);
    if (text.cut && !wholeTexts.has(text.id)) {
      item.append(
        button('Show all', async () => {
          warn('');
          try {
            wholeTexts.set(text.id, await call('whole_text', { id: text.id }));
            body.textContent = wholeTexts.get(text.id);
            item.querySelector('.show-all')?.remove();
          } catch (error) {
            warn(errorText(error));
          }
        }),
      );
      item.lastElementChild.classList.add('show-all');
    }
    item.append(button('Copy', () => act('copy_text', { id: text.id })));
    if (text.link) item.append(button('Open', () => act('open_text_link', { id: text.id })));
    return item;
  }

  // A text offered to the phone: its first lines and "Remove".
  function sentTextRow(text) {
    const item = document.createElement('li');
    const body = document.createElement('span');
    body.textContent = text.preview + (text.cut ? '\u2026' : '');
    const remove = button('Remove', () => act('remove_text', { id: text.id }));
    remove.setAttribute('aria-label', 'Remove the text ' + text.preview.split('\n')[0]);
    item.append(body, remove);
    return item;
  }

  // How long ago, from the coarse seconds the program gives: it steps in
  // tens of seconds, then minutes, then hours, so the text holds still
  // between polls.
  function ago(seconds) {
    if (seconds < 10) return 'just now';
    if (seconds < 60) return seconds + ' s ago';
    if (seconds < 3600) return Math.floor(seconds / 60) + ' min ago';
    return Math.floor(seconds / 3600) + ' h ago';
  }

  function percent(transfer) {
    return transfer.size > 0 ? Math.floor((transfer.bytes * 100) / transfer.size) : 100;
  }

  // One transfer under way: its name, its progress as text, and a bar.
  // The name comes from the phone: text only.
  function transferRow(transfer) {
    const item = document.createElement('li');
    item.classList.toggle('paused', transfer.paused === true);
    const name = document.createElement('span');
    name.textContent = transfer.name;
    const progress = document.createElement('small');
    const moved = percent(transfer) + '% \u00B7 ' + size(transfer.bytes) + ' of ' + size(transfer.size);
    progress.textContent = transfer.paused
      ? moved + ' \u00B7 Paused, moved ' + ago(transfer.idle)
      : moved + ' \u00B7 ' + size(transfer.speed) + '/s';
    const bar = document.createElement('div');
    bar.className = 'bar';
    const fill = document.createElement('span');
    fill.style.width = percent(transfer) + '%';
    bar.append(fill);
    item.append(name, progress, bar);
    return item;
  }

  // One phone seen lately: its device label (read from its browser's
  // header, so text only) and its address with when it was last seen.
  function phoneRow(phone) {
    const item = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = phone.label;
    const seen = document.createElement('small');
    seen.textContent = phone.address + ' \u00B7 ' + ago(phone.seen);
    item.append(label, seen);
    return item;
  }

  function textList(id, texts, makeRow) {
    const text = JSON.stringify(texts);
    if (shown[id] === text) return;
    shown[id] = text;
    element(id).replaceChildren(...texts.map(makeRow));
  }

  async function sendText(event) {
    event.preventDefault();
    const field = element('text');
    const text = field.value;
    warn('');
    try {
      await call('send_text', { text });
      // What was typed meanwhile stays.
      if (field.value === text) field.value = '';
      await refresh();
    } catch (error) {
      warn(errorText(error));
    }
  }

  async function paste() {
    warn('');
    try {
      const text = await call('paste_text');
      const field = element('text');
      field.setRangeText(typeof text === 'string' ? text : '', field.selectionStart, field.selectionEnd, 'end');
      field.focus();
    } catch (error) {
      warn(errorText(error));
    }
  }

  // Runs only when the link changed; a new encoder each time.
  function drawCode(text) {
    const code = qrcode(0, 'M');
    code.addData(text, 'Byte');
    code.make();
    const count = code.getModuleCount();
    const canvas = element('qr');
    const width = canvas.width;
    const cell = Math.floor(width / (count + 2 * QUIET_CELLS));
    const margin = Math.floor((width - cell * count) / 2);
    const context = canvas.getContext('2d');
    context.fillStyle = CODE_LIGHT;
    context.fillRect(0, 0, width, canvas.height);
    context.fillStyle = CODE_DARK;
    for (let y = 0; y < count; y += 1) {
      for (let x = 0; x < count; x += 1) {
        if (code.isDark(y, x)) context.fillRect(margin + x * cell, margin + y * cell, cell, cell);
      }
    }
  }

  async function refresh() {
    const snapshot = await call('status');
    // The bridge hands back the very object it gave last time while the
    // program's snapshot stays the same: the idle poll ends here.
    if (snapshot === shownObject) return;
    const snapshotText = JSON.stringify(snapshot);
    if (snapshotText === shownSnapshot) {
      shownObject = snapshot;
      return;
    }
    if (snapshot.link !== link) {
      link = snapshot.link;
      const online = link !== null;
      element('qr').hidden = !online;
      element('offline').hidden = online;
      setText(element('link'), online ? link : '');
      if (online) drawCode(link);
    }
    const state = element('state');
    setText(state, snapshot.connected ? 'Phone connected' : 'Waiting for the phone');
    state.classList.toggle('on', snapshot.connected === true);
    setText(element('folder'), snapshot.folder);
    // The advice is the system's own. Without a server there is none, and
    // the last one stays: the server keeps its port for the whole run.
    if (typeof snapshot.firewall === 'string') setText(element('firewall'), snapshot.firewall);
    list('offered', snapshot.offered, true);
    list('received', snapshot.received, false);
    textList('received-texts', snapshot.texts_received, receivedTextRow);
    textList('sent-texts', snapshot.texts_sent, sentTextRow);
    const transfers = snapshot.transfers;
    textList('arriving', transfers.filter((transfer) => transfer.direction === 'upload'), transferRow);
    textList('sending', transfers.filter((transfer) => transfer.direction === 'download'), transferRow);
    textList('phones', snapshot.phones, phoneRow);
    // The notice switch follows the program's setting, unless the user just changed it.
    const notify = element('notify');
    if (notify.checked !== snapshot.notify && !notifyChanging) notify.checked = snapshot.notify;
    // An upload under way is something received already.
    const anyReceived =
      snapshot.received.length > 0 ||
      snapshot.texts_received.length > 0 ||
      transfers.some((transfer) => transfer.direction === 'upload');
    // Set only on a change: an unchanged poll touches nothing.
    if (element('received-empty').hidden !== anyReceived) element('received-empty').hidden = anyReceived;
    // Only once all of it is drawn: a draw that failed part-way is tried again.
    shownSnapshot = snapshotText;
    shownObject = snapshot;
  }

  // Buttons stay enabled: a second click simply starts a second call.
  async function act(name, args) {
    warn('');
    try {
      await call(name, args);
      await refresh();
    } catch (error) {
      warn(errorText(error));
    }
  }

  // The delay counts from the end of a poll, so polls never overlap.
  async function tick() {
    try {
      await refresh();
    } catch (error) {
      warn(errorText(error));
    }
    setTimeout(tick, POLL_MILLISECONDS);
  }

  const buttons = {
    add: 'pick_files',
    open: 'open_folder',
    change: 'change_folder',
    'new-code': 'new_code',
    website: 'open_website',
  };
  for (const [id, command] of Object.entries(buttons)) {
    element(id).addEventListener('click', () => act(command));
  }

  element('text-form').addEventListener('submit', sendText);
  element('write-text').addEventListener('click', () => {
    const form = element('text-form');
    form.hidden = !form.hidden;
    element('write-text').setAttribute('aria-expanded', String(!form.hidden));
    if (!form.hidden) element('text').focus();
  });
  element('paste').addEventListener('click', paste);
  // A poll that started before the click must not flip the switch back.
  let notifyChanging = false;
  element('notify').addEventListener('change', async () => {
    notifyChanging = true;
    try {
      await act('set_notify', { on: element('notify').checked });
    } finally {
      notifyChanging = false;
    }
  });

  tick();

  window.sorvik.listen('dragging', (dragging) => {
    document.body.classList.toggle('dragging', dragging === true);
  });
  window.sorvik.listen('skipped', (count) => {
    warn(count !== 0 ? FOLDER_WARNING : '');
    // Not awaited: a failing status shows up at the next poll anyway.
    refresh().catch(() => {});
  });
})();
