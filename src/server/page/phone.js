// The phone page: lists the computer's offered files for download and sends
// chosen files to it one at a time. Every address is relative to the page,
// so each request carries the link code without the script knowing it.
'use strict';

(function () {
  const poll_interval_ms = 3000;
  const units = ['B', 'KB', 'MB', 'GB'];

  const texts = {
    connected: 'Connected',
    old_code: 'This code is old. Scan the QR code again.',
    unreachable: 'Cannot reach the computer. Is Sorvik open and the Wi-Fi the same?',
    download: ' · Download',
    waiting: 'Waiting',
    percent_of: '% of ',
    sent: 'Sent · ',
    upload_old_code: 'The code is old. Scan again.',
    not_saved: 'The computer could not save it.',
    broken: 'The connection broke.',
    retry: 'Try again',
  };

  const state = document.getElementById('state');
  const pick = document.getElementById('pick');
  const sending = document.getElementById('sending');
  const files = document.getElementById('files');
  const empty = document.getElementById('empty');

  // JSON text of the list last drawn; polling redraws only when it changes.
  let shown = '';
  // Uploads run one after another on this chain, so a phone never sends two files at once.
  let queue = Promise.resolve();
  // Polls can overtake each other on a slow network; an older answer never undoes a newer one.
  let polls_started = 0;
  let poll_applied = 0;

  function size(bytes) {
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const number = unit > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value));
    return number + ' ' + units[unit];
  }

  function element(tag, text) {
    const node = document.createElement(tag);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function draw(records) {
    const items = document.createDocumentFragment();
    for (const record of records) {
      const link = element('a');
      link.href = 'file/' + record.id;
      link.download = String(record.name);
      link.append(element('span', String(record.name)), element('small', size(record.size) + texts.download));
      const item = element('li');
      item.append(link);
      items.append(item);
    }
    files.textContent = '';
    files.append(items);
  }

  async function fetch_list() {
    let response;
    try {
      response = await fetch('list', { cache: 'no-store' });
    } catch (error) {
      return { text: texts.unreachable };
    }
    if (response.status === 404) return { text: texts.old_code };
    if (!response.ok) return { text: texts.unreachable };
    try {
      const list = await response.json();
      if (list && Array.isArray(list.files)) return { text: texts.connected, records: list.files };
    } catch (error) {
      // A body that is not the list means something else answered.
    }
    return { text: texts.unreachable };
  }

  async function refresh() {
    polls_started += 1;
    const poll = polls_started;
    const result = await fetch_list();
    if (poll < poll_applied) return;
    poll_applied = poll;
    state.textContent = result.text;
    if (!result.records) return;
    empty.hidden = result.records.length > 0;
    const json = JSON.stringify(result.records);
    if (json === shown) return;
    shown = json;
    draw(result.records);
  }

  function upload(file, row, note, bar) {
    return new Promise((resolve) => {
      let finished = false;
      function finish(ok, text) {
        if (finished) return;
        finished = true;
        note.textContent = text;
        row.className = ok ? 'ok' : 'bad';
        bar.remove();
        if (!ok) {
          const retry = element('button', texts.retry);
          retry.type = 'button';
          retry.addEventListener('click', () => {
            row.remove();
            send(file);
          });
          row.append(retry);
        }
        resolve();
      }

      try {
        const request = new XMLHttpRequest();
        request.open('POST', 'upload?name=' + encodeURIComponent(file.name));
        request.upload.addEventListener('progress', (event) => {
          if (!event.lengthComputable || !event.total) return;
          const fraction = event.loaded / event.total;
          bar.value = fraction;
          note.textContent = Math.floor(100 * fraction) + texts.percent_of + size(file.size);
        });
        request.addEventListener('load', () => {
          if (request.status === 200) finish(true, texts.sent + size(file.size));
          else if (request.status === 404) finish(false, texts.upload_old_code);
          else finish(false, texts.not_saved);
        });
        for (const failure of ['error', 'abort', 'timeout']) {
          request.addEventListener(failure, () => finish(false, texts.broken));
        }
        request.send(file);
      } catch (error) {
        finish(false, texts.broken);
      }
    });
  }

  function send(file) {
    const note = element('small', texts.waiting);
    const bar = element('progress');
    bar.max = 1;
    bar.value = 0;
    const row = element('li');
    row.append(element('span', file.name), note, bar);
    sending.insertBefore(row, sending.firstChild);
    queue = queue.then(() => upload(file, row, note, bar));
  }

  pick.addEventListener('change', () => {
    for (const file of Array.from(pick.files)) send(file);
    pick.value = '';
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
  });
  setInterval(() => {
    if (document.visibilityState === 'visible') refresh();
  }, poll_interval_ms);
  refresh();
})();
