// The phone page's script as a benchmark serves it in place of the one the
// harness holds: an older page, or the page with other piece sizes, so pages
// can be measured against today's server without building it again.
// Chromium only: the script is served over the DevTools pipe.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const served_page = path.join(__dirname, '..', 'src', 'server', 'page', 'phone.js');
// Every piece size the page names (one per kind of body, or one alone in older pages).
const piece_constant = /const ((?:[a-z]+_)?piece_bytes) = \d+ \* 1024 \* 1024;/g;

// The page script to serve in place of the harness's, or undefined for its own.
function page_script(phone_js, piece_mib) {
  if (!phone_js && !piece_mib) return undefined;
  const script = fs.readFileSync(phone_js ?? served_page, 'utf8');
  if (!piece_mib) return script;
  if (!script.match(piece_constant)) throw new Error('the page names no piece size to change');
  return script.replace(piece_constant, (whole, name) => `const ${name} = ${Number(piece_mib)} * 1024 * 1024;`);
}

// Answers the page's request for phone.js with `script` until the returned call.
async function serve_script(browser, session, script) {
  const stop_listening = browser.on('Fetch.requestPaused', (params, from) => {
    if (from !== session) return;
    browser
      .send(
        'Fetch.fulfillRequest',
        {
          requestId: params.requestId,
          responseCode: 200,
          responseHeaders: [{ name: 'Content-Type', value: 'text/javascript; charset=utf-8' }],
          body: Buffer.from(script).toString('base64'),
        },
        session,
      )
      .catch((error) => console.error(error));
  });
  await browser.send('Fetch.enable', { patterns: [{ urlPattern: '*/phone.js', requestStage: 'Request' }] }, session);
  return async () => {
    // With interception on, every request body would go through this script.
    await browser.send('Fetch.disable', {}, session);
    stop_listening();
  };
}

module.exports = { page_script, serve_script };
