// Injected by sorvik_probe after the page bridge: records what the page
// receives, so the tests can read it back.
'use strict';

(() => {
  const probe = { events: [], domDrags: [], firstStatusAt: null };
  Object.defineProperty(window, 'sorvikProbe', { value: probe });

  for (const name of ['dragging', 'skipped']) {
    window.sorvik.listen(name, (payload) => probe.events.push([name, payload]));
  }
  // Capture phase on the window: sees every DOM drag event before the page.
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    window.addEventListener(type, () => probe.domDrags.push(type), true);
  }
  // The time of the page's first status call, for the start-up figure.
  const invoke = window.sorvik.invoke;
  window.sorvik.invoke = (name, args) => {
    if (name === 'status' && probe.firstStatusAt === null) probe.firstStatusAt = Date.now();
    return invoke(name, args);
  };
})();
