// The phone page: lists the computer's offered files for download and its
// texts, sends chosen files to it one at a time, in pieces, resuming a broken
// upload from what the computer holds, and sends it texts. Every address is relative to the page, so each
// request carries the link code without the script knowing it.
'use strict';

(function () {
  const poll_interval_ms = 3000;
  const units = ['B', 'KB', 'MB', 'GB'];
  // Each request carries at most one piece of a file: a bounded request fails
  // less often on phones, and a break costs at most one piece of progress.
  // A piece sent as a slice of the file is streamed from the file by the
  // browser and costs the phone no memory, so it can be larger: fewer new
  // connections, each of which starts slowly on Wi-Fi. Beyond this size
  // uploads over a Wi-Fi-like link got no faster, and 64 MiB got slower.
  const slice_piece_bytes = 32 * 1024 * 1024;
  // A piece sent as bytes is read into memory first and two are held at once
  // (the one going and the next), so it costs a phone twice its size. WebKit
  // copies such a body several times on its way to the socket, each copy into
  // freshly mapped memory, and the cost per byte grows with the piece: on two
  // busy cores 16 MiB pieces reached a fifth of the speed of one request of
  // the whole file over a Wi-Fi-like link, 4 MiB two fifths. Small pieces
  // cost connections instead, each with its own slow start: over the same
  // link losing a packet in a hundred, 1 MiB pieces reached 0.81 of one
  // request and 2 MiB 0.91 (4 MiB fell behind 2 MiB too).
  const bytes_piece_bytes = 2 * 1024 * 1024;
  // The next piece starts, on a connection of its own, once the one before
  // it has at most this much left to send: its connection opens and speeds
  // up while the last bytes before it still fill the link, and the computer
  // counts it once they are in. A browser reports a body sent only when its
  // last bytes are in the socket, too late for that on a lossy link. A piece
  // of bytes is within it from the start, so two are always on their way;
  // a slice starts its follower near its end, so that a break (which throws
  // away what the follower sent after the gap) costs little.
  const overlap_bytes = 4 * 1024 * 1024;
  // A paused upload tries again after these waits, then every retry_every_ms while the page is visible.
  const retry_delays_ms = [1000, 2000, 4000, 8000];
  const retry_every_ms = 10000;
  // A transfer whose progress has not moved for this long is given up and resumed.
  const stall_ms = 15000;
  // A piece whose request shows no progress long after it was sent is sent
  // again on a new connection, up to connect_tries times in all. A lost
  // connection request is sent again by the phone's system only after a
  // second (three after a second loss), and every piece has a connection of
  // its own: on a Wi-Fi that loses a packet in a hundred, those seconds left
  // the link idle for a fifth of an upload. How soon the first progress
  // comes depends on the engine more than on the link (WebKit: tens of
  // milliseconds; Firefox: most of a second for a slice of a file), so the
  // wait is start_wait_factor times the slowest start this page has seen,
  // at least start_wait_least_ms, and before any start was seen
  // start_wait_first_ms. With 300 ms at least, WebKit's link still sat idle
  // 13-24 % of the time under that loss; with 100 ms, 2-5 %.
  const start_wait_factor = 4;
  const start_wait_least_ms = 100;
  const start_wait_first_ms = 3000;
  const connect_tries = 3;
  // Answers that name the count but never move it forward before a try counts as failed.
  const conflicts_limit = 3;
  const key_bytes = 16;
  const remembered_item = 'sorvik-uploads';
  const remembered_limit = 50;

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
    unreadable: 'The file could not be read.',
    paused: 'Paused · ',
    retry: 'Try again',
    download_all: 'Download all (',
    files_counted: ' files · ',
    download_selected: 'Download selected (',
    counted: ' · ',
    select: 'Select ',
    text_sent: 'Text sent.',
    text_too_long: 'The text is too long.',
    copy: 'Copy',
    copied: 'Copied',
  };

  const state = document.getElementById('state');
  const pick = document.getElementById('pick');
  const pick_folder = document.getElementById('pick-folder');
  const sending = document.getElementById('sending');
  const files = document.getElementById('files');
  const empty = document.getElementById('empty');
  const together = document.getElementById('together');
  const download_all = document.getElementById('download-all');
  const download_selected = document.getElementById('download-selected');
  const text_form = document.getElementById('text-form');
  const text_field = document.getElementById('text');
  const text_note = document.getElementById('text-note');
  const text_cards = document.getElementById('texts');
  const copy_field = document.getElementById('copy-field');
  // How long a card's button says "Copied" before it offers "Copy" again.
  const copied_ms = 2000;
  // A link runs to the first blank, quote or angle bracket, and never holds a
  // control character, a format character (every direction mark, embedding,
  // override and isolate among them) or anything else a browser draws as
  // nothing, so what it shows is where it points.
  const link_pattern = /https?:\/\/[^\s<>"\p{Cc}\p{Cf}\p{Default_Ignorable_Code_Point}]+/giu;
  // Punctuation that ends a sentence rather than the link before it.
  const link_tail = /[.,;:!?)\]}'*]+$/;

  // JSON text of the list last drawn; polling redraws only when it changes.
  let shown = '';
  // The texts from the computer this page holds, by id. Each crosses once: a
  // poll names the highest id held and carries only newer texts, plus every
  // id, so a text taken back goes from the page too.
  const held_texts = new Map();
  let texts_after = 0;
  // The ids of the texts last drawn; polling redraws only when they change.
  let shown_texts = '';
  // The offered files as last drawn, and the ids of those ticked for one archive.
  let offered = [];
  const selected = new Set();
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
      item.append(selection_box(record), link);
      items.append(item);
    }
    files.textContent = '';
    files.append(items);
    offered = records;
    const ids = new Set(records.map((record) => record.id));
    for (const id of selected) if (!ids.has(id)) selected.delete(id);
    draw_together();
  }

  // A check box that puts the file in or takes it out of the selection; the
  // label around it makes the whole strip at the row's start a tap target.
  function selection_box(record) {
    const box = element('input');
    box.type = 'checkbox';
    box.checked = selected.has(record.id);
    box.setAttribute('aria-label', texts.select + String(record.name));
    box.addEventListener('change', () => {
      if (box.checked) selected.add(record.id);
      else selected.delete(record.id);
      draw_together();
    });
    const label = element('label');
    label.className = 'choose';
    label.append(box);
    return label;
  }

  // The links that fetch several files as one zip archive, which phone
  // browsers keep where they drop many separate downloads started at once.
  function draw_together() {
    const total = (records) => records.reduce((sum, record) => sum + record.size, 0);
    together.hidden = offered.length < 2 && selected.size === 0;
    download_all.hidden = offered.length < 2;
    download_all.textContent = texts.download_all + offered.length + texts.files_counted + size(total(offered)) + ')';
    const chosen = offered.filter((record) => selected.has(record.id));
    download_selected.hidden = chosen.length === 0;
    download_selected.textContent =
      texts.download_selected + chosen.length + texts.counted + size(total(chosen)) + ')';
    download_selected.href = 'zip?ids=' + chosen.map((record) => record.id).join(',');
  }

  // The text with each http(s) link in it as a link that opens a new tab
  // and tells the page there nothing of this one.
  function text_with_links(text) {
    const body = element('p');
    body.className = 'text-body';
    let from = 0;
    for (const match of text.matchAll(link_pattern)) {
      const url = match[0].replace(link_tail, '');
      body.append(text.slice(from, match.index));
      const link = element('a', url);
      link.href = url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      body.append(link);
      from = match.index + url.length;
    }
    body.append(text.slice(from));
    return body;
  }

  // Copies inside the tap: the clipboard interface where the page may use
  // it (secure pages only), else the selected hidden field, which works on
  // plain HTTP too. Resolves to whether the text was copied.
  async function copy_text(text) {
    if (navigator.clipboard && window.isSecureContext) {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch (error) {
        // Refused: the field below may still work.
      }
    }
    copy_field.value = text;
    copy_field.focus({ preventScroll: true });
    copy_field.select();
    copy_field.setSelectionRange(0, text.length);
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch (error) {
      copied = false;
    }
    copy_field.blur();
    copy_field.value = '';
    return copied;
  }

  function draw_texts(records) {
    const cards = document.createDocumentFragment();
    for (const record of records) {
      const text = String(record.text);
      const body = text_with_links(text);
      const copy = element('button', texts.copy);
      copy.type = 'button';
      let reset_timer;
      copy.addEventListener('click', async () => {
        if (await copy_text(text)) {
          copy.textContent = texts.copied;
          clearTimeout(reset_timer);
          reset_timer = setTimeout(() => {
            copy.textContent = texts.copy;
          }, copied_ms);
        } else {
          // Nothing copied: the text stands selected, for the phone's own Copy.
          window.getSelection().selectAllChildren(body);
        }
      });
      const card = element('li');
      card.className = 'text-card';
      card.append(body, copy);
      cards.append(card);
    }
    text_cards.textContent = '';
    text_cards.append(cards);
  }

  // Keeps the texts a poll names, adds the new ones it carries, and redraws
  // the cards, newest first, when what is shown changes.
  function apply_texts(ids, new_texts) {
    for (const record of new_texts) {
      held_texts.set(record.id, String(record.text));
      texts_after = Math.max(texts_after, record.id);
    }
    const named = new Set(ids);
    for (const id of held_texts.keys()) if (!named.has(id)) held_texts.delete(id);
    const records = ids.filter((id) => held_texts.has(id)).map((id) => ({ id, text: held_texts.get(id) }));
    const ids_json = JSON.stringify(records.map((record) => record.id));
    if (ids_json === shown_texts) return;
    shown_texts = ids_json;
    draw_texts(records);
  }

  async function send_text(event) {
    event.preventDefault();
    const text = text_field.value;
    if (text.length === 0) return;
    text_note.textContent = '';
    let status;
    try {
      const response = await fetch('text', {
        method: 'POST',
        body: text,
        headers: { 'Content-Type': 'text/plain; charset=utf-8' },
        cache: 'no-store',
      });
      status = response.status;
    } catch (error) {
      text_note.textContent = texts.broken;
      return;
    }
    if (status === 200) {
      // A field the user typed into meanwhile keeps what they typed.
      if (text_field.value === text) text_field.value = '';
      text_note.textContent = texts.text_sent;
    } else if (status === 413) text_note.textContent = texts.text_too_long;
    else if (status === 404) text_note.textContent = texts.upload_old_code;
    else text_note.textContent = texts.not_saved;
  }

  async function fetch_list() {
    let response;
    try {
      // The plain list and, in the same answer, the computer's new texts.
      response = await fetch('list?texts_after=' + texts_after, { cache: 'no-store' });
    } catch (error) {
      return { text: texts.unreachable };
    }
    if (response.status === 404) return { text: texts.old_code };
    if (!response.ok) return { text: texts.unreachable };
    try {
      const list = await response.json();
      if (list && Array.isArray(list.files)) {
        const text_ids = Array.isArray(list.text_ids) ? list.text_ids : [];
        const new_texts = Array.isArray(list.texts) ? list.texts : [];
        return { text: texts.connected, records: list.files, text_ids, new_texts };
      }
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
    apply_texts(result.text_ids, result.new_texts);
    const json = JSON.stringify(result.records);
    if (json === shown) return;
    shown = json;
    draw(result.records);
  }

  function new_key() {
    const bytes = new Uint8Array(key_bytes);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  }

  // The keys of unfinished uploads outlive a reload, so choosing the same
  // file again resumes it. Storage can be missing or full (private windows):
  // then uploads still resume within this page, only not after a reload.
  function file_identity(file) {
    const folder = folder_of(file);
    // Files of a folder differ by their place in it, not only by name, size and time.
    if (folder) return JSON.stringify([file.name, file.size, file.lastModified, folder]);
    return JSON.stringify([file.name, file.size, file.lastModified]);
  }

  function read_remembered() {
    try {
      const entries = JSON.parse(localStorage.getItem(remembered_item) || '[]');
      if (Array.isArray(entries)) {
        return entries.filter((entry) => entry && typeof entry.file === 'string' && /^[0-9a-f]{32}$/.test(entry.key));
      }
    } catch (error) {
      // Unreadable storage counts as empty.
    }
    return [];
  }

  function write_remembered(entries) {
    try {
      if (entries.length > 0) localStorage.setItem(remembered_item, JSON.stringify(entries));
      else localStorage.removeItem(remembered_item);
    } catch (error) {
      // Nothing is remembered across reloads then.
    }
  }

  function remembered_key(file) {
    const identity = file_identity(file);
    const entry = read_remembered().find((candidate) => candidate.file === identity);
    return entry ? entry.key : undefined;
  }

  // The newest entry goes last; the oldest go first when there are too many.
  function remember(file, key) {
    const identity = file_identity(file);
    const entries = read_remembered().filter((entry) => entry.file !== identity);
    entries.push({ file: identity, key });
    write_remembered(entries.slice(-remembered_limit));
  }

  function forget(file) {
    const identity = file_identity(file);
    const entries = read_remembered();
    const kept = entries.filter((entry) => entry.file !== identity);
    if (kept.length !== entries.length) write_remembered(kept);
  }

  // Reads {"received":N} from an answer; undefined unless N is a count within the file.
  function received_count(text, file) {
    try {
      const count = JSON.parse(text).received;
      if (Number.isSafeInteger(count) && count >= 0 && count <= file.size) return count;
    } catch (error) {
      // Not the answer of the computer.
    }
    return undefined;
  }

  // Asks the computer how many bytes of the upload it holds. Resolves to
  // { count }, or { outcome } with 'old_code', 'not_saved' or 'paused'.
  async function ask_received(key, file) {
    const control = new AbortController();
    const timer = setTimeout(() => control.abort(), stall_ms);
    try {
      const response = await fetch('upload?key=' + key, { cache: 'no-store', signal: control.signal });
      if (response.status === 404) return { outcome: 'old_code' };
      if (response.status !== 200) return { outcome: 'not_saved' };
      const count = received_count(await response.text(), file);
      // A page that is not the computer's answer (a captive portal) means the way there is not back yet.
      return count === undefined ? { outcome: 'paused' } : { count };
    } catch (error) {
      return { outcome: 'paused' };
    } finally {
      clearTimeout(timer);
    }
  }

  // WebKit never finishes a request whose body is a slice of a picked file,
  // so there every piece is read into memory and sent as bytes. Chromium and
  // Gecko stream a slice from the file, where bytes would cost them a copy
  // into the request (freed only at the next garbage collection) and a third
  // of the speed. The vendor string names the engine, not the brand: every
  // WebKit browser reports Apple's, the other brands on iOS included (they
  // all run on WebKit), Chromium reports Google's and Gecko none.
  function engine_needs_bytes() {
    return navigator.vendor === 'Apple Computer, Inc.';
  }

  // Reads the piece of `file` that starts at `offset` into memory. Resolves to
  // { offset, body, length } with the bytes (an ArrayBuffer) as body, or
  // { offset, unreadable: true } when the browser can no longer read the file
  // (deleted, or access withdrawn). The next piece is read while this one is
  // still on its way and answered, so at most two are held at once.
  async function read_piece(file, offset) {
    try {
      const bytes = await file.slice(offset, Math.min(file.size, offset + bytes_piece_bytes)).arrayBuffer();
      return { offset, body: bytes, length: bytes.byteLength };
    } catch (error) {
      return { offset, unreadable: true };
    }
  }

  // The piece of `file` that starts at `offset` as a slice of it, which holds
  // no bytes. A request whose slice cannot be read fails like a broken
  // connection, so the piece first reads one byte of itself: a file deleted
  // or withdrawn is then told apart from a network that went away.
  async function slice_piece(file, offset) {
    const end = Math.min(file.size, offset + slice_piece_bytes);
    try {
      await file.slice(offset, Math.min(end, offset + 1)).arrayBuffer();
    } catch (error) {
      return { offset, unreadable: true };
    }
    return { offset, body: file.slice(offset, end), length: end - offset };
  }

  function take_piece(file, offset) {
    return engine_needs_bytes() ? read_piece(file, offset) : slice_piece(file, offset);
  }

  // The longest a piece's request took from being sent to its first
  // progress, over this page's uploads; 0 until one was seen.
  let slowest_start_ms = 0;

  function start_wait_ms() {
    if (slowest_start_ms === 0) return start_wait_first_ms;
    return Math.max(start_wait_least_ms, start_wait_factor * slowest_start_ms);
  }

  // Starts sending `piece` (from take_piece) of `file`. `moved(sent)` hears
  // the bytes of this piece sent so far. Returns { offset, end, answer,
  // near_end, cancel }: `answer` resolves to { outcome: 'sent' } when the file is
  // complete, { count } when the computer holds `count` bytes and waits for
  // more (after a piece or a conflict), or { outcome } with 'old_code',
  // 'not_saved' or 'paused'; `near_end` resolves once at most overlap_bytes of
  // the body are left to send (or the request ended), and cancel() ends the
  // request.
  function send_piece(file, key, piece, moved) {
    const offset = piece.offset;
    const end = offset + piece.length;
    const query = ['name=' + encodeURIComponent(file.name), 'key=' + key, 'size=' + file.size, 'offset=' + offset];
    const folder = folder_of(file);
    if (folder) query.push('folder=' + encodeURIComponent(folder));
    // The request sending the piece now; an earlier one that never got going
    // is dropped, and nothing it does counts any more.
    let request;
    let near_end_reached;
    const near_end = new Promise((resolve) => {
      near_end_reached = resolve;
    });
    if (piece.length <= overlap_bytes) near_end_reached();
    const answer = new Promise((resolve) => {
      let stall_timer;
      let connect_timer;
      let tries = 0;
      let settled = false;
      function settle(result) {
        if (settled) return;
        settled = true;
        clearTimeout(stall_timer);
        clearTimeout(connect_timer);
        near_end_reached();
        resolve(result);
      }
      // A connection that stalls without an error would hold the queue for ever.
      function watch_stall() {
        clearTimeout(stall_timer);
        stall_timer = setTimeout(() => request?.abort(), stall_ms);
      }
      let sent_at;
      // The request is under way: only the stall watch applies from here on.
      function going() {
        if (sent_at !== undefined) {
          slowest_start_ms = Math.max(slowest_start_ms, performance.now() - sent_at);
          sent_at = undefined;
        }
        clearTimeout(connect_timer);
        watch_stall();
      }
      function on_load(sent) {
        const status = sent.status;
        if (status === 200 && end === file.size) settle({ outcome: 'sent' });
        else if (status === 200 || status === 409) {
          const count = received_count(sent.responseText, file);
          if (count === undefined) settle({ outcome: 'not_saved' });
          // Saved whole by an earlier try whose answer was lost on the way.
          else if (status === 409 && count === file.size) settle({ outcome: 'sent' });
          else settle({ count });
        } else if (status === 404) settle({ outcome: 'old_code' });
        else if (status === 0) settle({ outcome: 'paused' });
        else settle({ outcome: 'not_saved' });
      }
      function start() {
        const sending = new XMLHttpRequest();
        request = sending;
        tries += 1;
        const current = () => request === sending;
        sending.open('POST', 'upload?' + query.join('&'));
        sending.upload.addEventListener('progress', (event) => {
          if (!current()) return;
          going();
          if (!event.lengthComputable) return;
          moved(Math.min(event.loaded, end - offset));
          if (end - offset - event.loaded <= overlap_bytes) near_end_reached();
        });
        sending.upload.addEventListener('load', () => {
          if (!current()) return;
          going();
          near_end_reached();
        });
        sending.addEventListener('load', () => {
          if (current()) on_load(sending);
        });
        for (const failure of ['error', 'abort', 'timeout']) {
          sending.addEventListener(failure, () => {
            if (current()) settle({ outcome: 'paused' });
          });
        }
        watch_stall();
        if (tries < connect_tries) {
          connect_timer = setTimeout(() => {
            // Dropped first, so that its abort is not taken for a failure.
            request = undefined;
            sending.abort();
            try {
              start();
            } catch (error) {
              settle({ outcome: 'broken' });
            }
          }, start_wait_ms());
        }
        sent_at = performance.now();
        sending.send(piece.body);
      }

      try {
        start();
      } catch (error) {
        settle({ outcome: 'broken' });
      }
    });
    return { offset, end, answer, near_end, cancel: () => request?.abort() };
  }

  // Resolves when a paused upload should try again: after the next delay of
  // the back-off (the longest only while the page is visible), or at once
  // when the page comes back into view or the browser is back online.
  function wait_to_retry(failures) {
    return new Promise((resolve) => {
      const early = failures < retry_delays_ms.length;
      let timer;
      function go() {
        clearTimeout(timer);
        document.removeEventListener('visibilitychange', on_visibility);
        window.removeEventListener('online', go);
        resolve();
      }
      function on_visibility() {
        if (document.visibilityState === 'visible') go();
      }
      document.addEventListener('visibilitychange', on_visibility);
      window.addEventListener('online', go);
      // A hidden page waits for its next visibilitychange.
      timer = setTimeout(() => {
        if (early || document.visibilityState === 'visible') go();
      }, early ? retry_delays_ms[failures] : retry_every_ms);
    });
  }

  function percent(bytes, file) {
    return file.size > 0 ? Math.floor((100 * bytes) / file.size) : 100;
  }

  // Sends one file in pieces and resolves when it ended, sent or failed for
  // good. A broken connection pauses it, still holding the queue, until a
  // try gets through; each try starts from what the computer holds.
  async function upload(file, row, note, bar, given_key) {
    let finished = false;
    function finish(ok, text, key) {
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
          send(file, key);
        });
        row.append(retry);
      }
    }
    // The bar and the note at `bytes` of the file, after `prefix`. Both are
    // written only when the note's text changes (each percent): progress
    // events come many times a second, and each write to the page costs a
    // layout and a paint that take the phone's CPU from the upload itself
    // (in WebKit the page, writing at every event, used twice the CPU of the
    // same pieces sent with no display).
    function show(bytes, prefix = '') {
      const text = prefix + percent(bytes, file) + texts.percent_of + size(file.size);
      if (note.textContent === text) return;
      bar.value = file.size > 0 ? bytes / file.size : 1;
      note.textContent = text;
    }

    let key;
    // Bytes the computer holds, as it last said.
    let saved = 0;
    // The piece sent while the one before it is answered, if any.
    let following;
    // Bytes sent so far of each piece on its way, by the piece's offset.
    const sent_by_offset = new Map();
    // The count held and what the pieces on their way sent past it: the two
    // pieces move at once, and the bar never goes back while both do.
    function sent_so_far() {
      let bytes = saved;
      for (const sent of sent_by_offset.values()) bytes += sent;
      return Math.min(bytes, file.size);
    }
    // Starts sending the piece at `offset`; undefined when the file cannot be read.
    async function start_piece(offset) {
      const piece = await take_piece(file, offset);
      if (piece.unreadable) return undefined;
      sent_by_offset.set(offset, 0);
      return send_piece(file, key, piece, (sent) => {
        if (!sent_by_offset.has(offset)) return;
        sent_by_offset.set(offset, sent);
        show(sent_so_far());
      });
    }
    async function stop_following() {
      const stopped = following;
      following = undefined;
      sent_by_offset.delete(stopped.offset);
      stopped.cancel();
      await stopped.answer;
    }
    try {
      const known_key = given_key || remembered_key(file);
      key = known_key || new_key();
      remember(file, key);
      // Only a fresh key needs no asking.
      let ask = known_key !== undefined;
      let failures = 0;
      let conflicts = 0;
      let tried = false;
      for (;;) {
        let result = ask ? await ask_received(key, file) : { count: saved };
        // Every byte is there: the last answer was lost, not the file.
        if (file.size > 0 && result.count === file.size) result = { outcome: 'sent' };
        if (result.count !== undefined) {
          ask = false;
          if (result.count > saved) failures = 0;
          saved = result.count;
          // A fresh upload keeps "Waiting" until its first bytes move.
          if (saved > 0 || tried) show(sent_so_far());
          tried = true;
          // The piece started early goes on when the count is where it begins.
          let current = following && following.offset === saved ? following : undefined;
          const went_early = current !== undefined;
          following = undefined;
          if (!current) current = await start_piece(saved);
          if (!current) {
            result = { outcome: 'unreadable' };
          } else {
            // The next piece starts near this one's end (see overlap_bytes).
            const early = await Promise.race([current.answer, current.near_end.then(() => undefined)]);
            if (early === undefined && current.end < file.size) following = await start_piece(current.end);
            result = await current.answer;
            // It reached the computer before the piece ahead of it did (whose
            // connection opened late) and was turned away with the count of
            // then: it goes again from the count now held.
            if (went_early && result.count < current.offset) result = { count: saved };
            // Its bytes are in the count now, or lost.
            sent_by_offset.delete(current.offset);
            if (following && result.count !== following.offset) await stop_following();
          }
        }
        if (result.outcome === 'sent') {
          forget(file);
          finish(true, texts.sent + size(file.size));
          return;
        }
        if (result.outcome === 'old_code') {
          // The computer dropped this upload with the old code; a retry starts afresh.
          forget(file);
          finish(false, texts.upload_old_code);
          return;
        }
        if (result.outcome === 'not_saved') {
          finish(false, texts.not_saved, key);
          return;
        }
        if (result.outcome === 'broken') {
          finish(false, texts.broken, key);
          return;
        }
        if (result.outcome === 'unreadable') {
          finish(false, texts.unreadable, key);
          return;
        }
        if (result.count !== undefined) {
          // A piece taken, or a conflict that names the count to go on from.
          // Answers that never move forward are treated like a broken connection.
          conflicts = result.count > saved ? 0 : conflicts + 1;
          if (result.count > saved) failures = 0;
          saved = result.count;
          if (conflicts < conflicts_limit) continue;
          conflicts = 0;
        }
        ask = true;
        show(saved, texts.paused);
        await wait_to_retry(failures);
        failures += 1;
      }
    } catch (error) {
      finish(false, texts.broken, key);
    } finally {
      // An upload that ended sends nothing more.
      if (following) following.cancel();
    }
  }

  function send(file, key) {
    const note = element('small', texts.waiting);
    const bar = element('progress');
    bar.max = 1;
    bar.value = 0;
    const row = element('li');
    row.append(element('span', shown_path(file)), note, bar);
    sending.insertBefore(row, sending.firstChild);
    queue = queue.then(() => upload(file, row, note, bar, key));
  }

  text_form.addEventListener('submit', send_text);

  pick.addEventListener('change', () => {
    for (const file of Array.from(pick.files)) send(file);
    pick.value = '';
  });

  // --- Whole folders: chosen with the folder button, or dropped on a desktop browser.

  // The paths within their folder of dropped files, whose own webkitRelativePath is empty.
  const dropped_paths = new WeakMap();

  // The folder a file came in, relative to the folder chosen or dropped and
  // beginning with its name ("Trip/Day 1"); empty for a loose file.
  function folder_of(file) {
    const path = dropped_paths.get(file) || file.webkitRelativePath || '';
    const slash = path.lastIndexOf('/');
    return slash > 0 ? path.slice(0, slash) : '';
  }

  function shown_path(file) {
    const folder = folder_of(file);
    return folder ? folder + '/' + file.name : file.name;
  }

  // Every file below a dropped entry, depth first. A folder's reader hands
  // out its entries in batches until it hands out none.
  async function dropped_files(entry, found) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      dropped_paths.set(file, entry.fullPath.replace(/^\/+/, ''));
      found.push(file);
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        for (const child of batch) await dropped_files(child, found);
      }
    }
    return found;
  }

  function carries_files(event) {
    return Array.from(event.dataTransfer?.types || []).includes('Files');
  }

  // The folder button only where the browser can pick folders.
  if (!('webkitdirectory' in pick_folder)) document.getElementById('pick-folder-label').hidden = true;
  pick_folder.addEventListener('change', () => {
    for (const file of Array.from(pick_folder.files)) send(file);
    pick_folder.value = '';
  });

  document.addEventListener('dragover', (event) => {
    if (carries_files(event)) event.preventDefault();
  });
  document.addEventListener('drop', async (event) => {
    if (!carries_files(event)) return;
    event.preventDefault();
    // The entries must be taken before the handler's first wait.
    const items = Array.from(event.dataTransfer.items || []).filter((item) => item.kind === 'file');
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    if (entries.length === 0 || entries.some((entry) => !entry)) {
      for (const file of Array.from(event.dataTransfer.files)) send(file);
      return;
    }
    for (const entry of entries) {
      const found = [];
      try {
        await dropped_files(entry, found);
      } catch (error) {
        // A folder that cannot be read sends what was found before it.
      }
      for (const file of found) send(file);
    }
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
  });
  setInterval(() => {
    if (document.visibilityState === 'visible') refresh();
  }, poll_interval_ms);
  refresh();
})();
