// The window page's bridge to the program. The shell injects this script
// into the page before any of the page's own scripts run. It defines one
// global object, window.sorvik, with two calls for the page:
//
//   window.sorvik.invoke(name, args) -> Promise
//     Calls the window command `name`, one of the program's command table
//     (src/core/command_table.cpp), with an optional object of arguments,
//     for example invoke('remove_file', { id: 3 }). Resolves with the
//     command's result: the status snapshot for `status`, a text for
//     `whole_text` and `paste_text`, null for the others. Rejects with the error text itself, a plain
//     string to show the user unchanged. An unknown name or a bad argument
//     is refused by the program before any command runs.
//
//   window.sorvik.listen(name, handler) -> function
//     Calls handler(payload) for every event `name` that the program emits:
//     `dragging` (true or false) and `skipped` (a count). Returns a function
//     that stops listening.
//
// Each call travels as the text {"id", "command", "args"}; the program
// answers {"id", "result"} or {"id", "error"} and sends events as
// {"event", "payload"}. Answers may come in any order: dialogs answer late.
// A status call also says which version of the snapshot the page holds
// ("seen"); while it is current the program answers {"id", "same"} and the
// call resolves with the snapshot object the page already has, so an idle
// poll parses and allocates next to nothing. A whole snapshot comes with its
// "version". The program puts one snapshot in before the page loads
// ({"first", "version"}): it answers the first status call at once, so the
// page is drawn complete from its first paint.
// The channel is the web view's own, found by feature test: WebKit's
// script message handler "sorvik" (its promise carries the answer), or
// WebView2's postMessage with answers as `message` events.
// window.sorvik._receive is how a shell that can only run scripts hands
// over a text; the page never needs it.
'use strict';

(() => {
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sorvik;
  const webview = !webkit && window.chrome && window.chrome.webview;
  // Call id -> { resolve, reject } until its answer comes.
  const pending = new Map();
  const handlers = new Map();
  let lastId = 0;
  // The last whole snapshot and its version: { version, value }, or null.
  let held = null;
  // The snapshot for the first status call, until that call takes it.
  let first = null;

  // A channel failure may come as an Error wrapping the text; the page gets
  // the text alone.
  const errorText = (error) => (error instanceof Error ? error.message : String(error));

  function emit(name, payload) {
    for (const handler of [...(handlers.get(name) || [])]) {
      try {
        handler(payload);
      } catch (error) {
        // One failing handler must not keep the event from the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const has = (value, key) => Object.prototype.hasOwnProperty.call(value, key);

  function settle(id, answer) {
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    if (has(answer, 'error')) {
      call.reject(String(answer.error));
    } else if (has(answer, 'same')) {
      // The snapshot the call said it held, when it sent it, is the current one.
      if (call.held !== null && call.held.version === answer.same) call.resolve(call.held.value);
      else call.reject('The program answered for a snapshot the page does not have');
    } else {
      if (typeof answer.version === 'number') held = { version: answer.version, value: answer.result };
      call.resolve(answer.result);
    }
  }

  // Every text from the program: an answer to one call, or an event.
  // WebView2 may hand over an already parsed value.
  function receive(message) {
    let value = message;
    if (typeof message === 'string') {
      try {
        value = JSON.parse(message);
      } catch {
        return;
      }
    }
    if (value === null || typeof value !== 'object') return;
    if (typeof value.event === 'string') emit(value.event, value.payload);
    else if (has(value, 'first')) {
      held = { version: value.version, value: value.first };
      first = value.first;
    } else settle(value.id, value);
  }

  function send(id, text) {
    if (webkit) {
      webkit.postMessage(text).then(receive, (error) => settle(id, { error: errorText(error) }));
    } else if (webview) {
      webview.postMessage(text);
    } else {
      throw new Error('The page has no channel to the program');
    }
  }

  if (webview) webview.addEventListener('message', (event) => receive(event.data));

  // WebView2 keeps drags of files over the page to itself, so the program's
  // window never sees them: the page hands each one on, with its File
  // objects, and the program reads their paths. The page reads no file.
  // Entering an inner element comes before leaving the outer one, so only the
  // first enter and the last leave count.
  if (webview && typeof webview.postMessageWithAdditionalObjects === 'function') {
    let depth = 0;
    const carriesFiles = (event) => event.dataTransfer !== null && Array.from(event.dataTransfer.types).includes('Files');
    const forward = (drag, files) => webview.postMessageWithAdditionalObjects(JSON.stringify({ drag }), files);
    window.addEventListener('dragenter', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth += 1;
      if (depth === 1) forward('enter', event.dataTransfer.files);
    });
    window.addEventListener('dragover', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    });
    window.addEventListener('dragleave', (event) => {
      if (!carriesFiles(event) || depth === 0) return;
      depth -= 1;
      if (depth === 0) forward('leave', []);
    });
    window.addEventListener('drop', (event) => {
      if (!carriesFiles(event)) return;
      // Otherwise the web view would open the file in place of the page.
      event.preventDefault();
      depth = 0;
      forward('drop', event.dataTransfer.files);
    });
  }

  function invoke(name, args) {
    const command = String(name);
    if (command === 'status' && first !== null) {
      const snapshot = first;
      first = null;
      return Promise.resolve(snapshot);
    }
    lastId += 1;
    const id = lastId;
    const mine = command === 'status' ? held : null;
    let text;
    try {
      const call = { id, command, args: args === undefined ? null : args };
      if (mine !== null) call.seen = mine.version;
      text = JSON.stringify(call);
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, held: mine });
      try {
        send(id, text);
      } catch (error) {
        settle(id, { error: errorText(error) });
      }
    });
  }

  function listen(name, handler) {
    if (!handlers.has(name)) handlers.set(name, new Set());
    const entry = (payload) => handler(payload);
    handlers.get(name).add(entry);
    return () => handlers.get(name).delete(entry);
  }

  Object.defineProperty(window, 'sorvik', {
    value: { invoke, listen, _receive: receive },
    enumerable: true,
  });
})();
