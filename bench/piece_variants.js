// Ways to send a file in pieces that the link benchmark can put side by side
// with the page's own upload and with one plain request, without building the
// server again: a script evaluated in the page takes the file chosen on the
// page, as the one-request way does, and sends it through the server's piece
// requests (name, key, size, offset) with the body form, piece size,
// read-ahead and request kind that its name gives.
//
// A way's name is FORM:MIB:AHEAD:API, for example bytes:16:1:xhr.
//   FORM   bytes (an ArrayBuffer read from the file), view (a Uint8Array of
//          those bytes), memblob (a Blob made from those bytes, held in
//          memory, not a slice of the file) or slice (a slice of the file)
//   MIB    piece size in MiB
//   AHEAD  pieces read ahead of the one being sent (0: read, then send)
//   API    xhr, xhrprogress (xhr that also hears upload progress, as the
//          page does for its bar and its stall watch) or fetch
'use strict';

const forms = new Set(['bytes', 'view', 'memblob', 'slice']);
const apis = new Set(['xhr', 'xhrprogress', 'fetch']);

// The options of a way's name, or undefined when it names no variant.
function parse_variant(name) {
  const parts = name.split(':');
  if (parts.length !== 4) return undefined;
  const [form, mib, ahead, api] = parts;
  if (!forms.has(form) || !apis.has(api)) throw new Error(`unknown piece variant ${name}`);
  const options = { form, piece_bytes: Number(mib) * 1024 * 1024, ahead: Number(ahead), api };
  if (!(options.piece_bytes > 0) || !Number.isInteger(options.ahead) || options.ahead < 0 || options.ahead > 8) {
    throw new Error(`bad piece variant ${name}`);
  }
  return options;
}

// Runs in the page: hears the choice before the page does and sends the
// file the variant's way. Sets window.variant_done to "status 200" when the
// computer saved it, or to what went wrong.
function variant_page_script(options) {
  return `(() => {
  const options = ${JSON.stringify(options)};
  window.variant_done = null;
  function read(file, offset) {
    const end = Math.min(file.size, offset + options.piece_bytes);
    const slice = file.slice(offset, end);
    if (options.form === 'slice') return Promise.resolve({ offset, body: slice, length: end - offset });
    return slice.arrayBuffer().then((bytes) => {
      let body = bytes;
      if (options.form === 'view') body = new Uint8Array(bytes);
      if (options.form === 'memblob') body = new Blob([bytes]);
      return { offset, body, length: end - offset };
    });
  }
  function post(url, body) {
    if (options.api === 'fetch') {
      return fetch(url, { method: 'POST', body, cache: 'no-store' }).then((response) => response.status);
    }
    return new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open('POST', url);
      if (options.api === 'xhrprogress') {
        request.upload.addEventListener('progress', () => {});
        request.upload.addEventListener('load', () => {});
      }
      request.onload = () => resolve(request.status);
      request.onerror = () => resolve('error');
      request.send(body);
    });
  }
  async function send(file) {
    const key = Array.from(crypto.getRandomValues(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, '0')).join('');
    const held = [];
    let next = 0;
    // The piece being sent and at most options.ahead more are held.
    function fill(count) {
      while (held.length < count && next < file.size) {
        held.push(read(file, next));
        next += options.piece_bytes;
      }
    }
    fill(1);
    if (file.size === 0) held.push(Promise.resolve({ offset: 0, body: new ArrayBuffer(0), length: 0 }));
    for (let guard = 0; held.length > 0 && guard < 1000000; guard++) {
      const piece = await held.shift();
      const query = 'name=' + encodeURIComponent(file.name) + '&key=' + key + '&size=' + file.size + '&offset=' + piece.offset;
      const sending = post('upload?' + query, piece.body);
      // The next piece is read while this one goes.
      fill(options.ahead);
      const status = await sending;
      if (status !== 200) return 'status ' + status + ' at ' + piece.offset;
      fill(1);
    }
    return 'status 200';
  }
  window.addEventListener('change', (event) => {
    if (event.target.id !== 'pick') return;
    event.stopImmediatePropagation();
    send(event.target.files[0]).then((outcome) => { window.variant_done = outcome; },
      (error) => { window.variant_done = 'error ' + error; });
  }, true);
  return true;
})()`;
}

module.exports = { parse_variant, variant_page_script };
