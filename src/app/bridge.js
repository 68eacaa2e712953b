// The window page's bridge to the program. The shell injects this script
// into the page before any of the page's own scripts run. It defines one
// global object, window.sorvik, with two calls for the page:
//
//   window.sorvik.invoke(name, args) -> Promise
//     Calls the window command `name` (status, pick_files, change_folder,
//     remove_file, open_folder, open_website, new_code) with an optional
//     object of arguments, for example invoke('remove_file', { id: 3 }).
//     Resolves with the command's result: the status snapshot for `status`,
//     null for the others. Rejects with the error text itself, a plain
//     string to show the user unchanged. An unknown name or a bad argument
//     is refused by the shell before any command runs.
//
//   window.sorvik.listen(name, handler) -> function
//     Calls handler(payload) for every event `name` that the program emits:
//     `dragging` (true or false) and `skipped` (a count). Returns a function
//     that stops listening.
//
// window.sorvik._emit is how the shell delivers events; the page never
// needs it.
'use strict';

(() => {
  const channel = window.webkit.messageHandlers.sorvik;
  const handlers = new Map();

  // The message handler rejects with an Error wrapping the text; the page
  // gets the text alone.
  const errorText = (error) => (error instanceof Error ? error.message : String(error));

  function invoke(name, args) {
    let message;
    try {
      message = JSON.stringify({ command: String(name), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    // The result comes as JSON text, so the page sees keys in the program's order.
    return channel.postMessage(message).then(
      (result) => JSON.parse(result),
      (error) => {
        throw errorText(error);
      },
    );
  }

  function listen(name, handler) {
    if (!handlers.has(name)) handlers.set(name, new Set());
    const entry = (payload) => handler(payload);
    handlers.get(name).add(entry);
    return () => handlers.get(name).delete(entry);
  }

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

  Object.defineProperty(window, 'sorvik', {
    value: { invoke, listen, _emit: emit },
    enumerable: true,
  });
})();
