// The link the window shows, read back from its QR code, when the program
// runs on a private network (support/lan.js), so nothing leaves the machine.
// Needs root (ip netns); skipped otherwise.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');

const { programs, waitFor, exited, run } = require('./support/desktop');
const { parseLanLink, useLanDesktop } = require('./support/lan');

const PREFERRED_PORT = 52626;
// Bounded, but generous: a first start on a loaded 2-core machine draws late.
const QR_TIMEOUT_MS = 60000;

const desktop = useLanDesktop();

// The link in the window's QR code, read from a screenshot.
async function linkOnScreen() {
  return waitFor(
    'a readable QR code',
    async () => {
      const shot = await desktop.session.screenshot('link');
      try {
        return (await run('zbarimg', ['-q', '--raw', '--nodbus', shot])).trim();
      } catch {
        return null; // not drawn yet
      }
    },
    QR_TIMEOUT_MS,
    300,
  );
}

// The status of a phone's GET of the page, from inside the network.
async function pageStatus(link) {
  return (await desktop.lan.request(link, 'GET')).status;
}

async function withProgram(body) {
  const program = desktop.session.spawn(programs.sorvik, [], { prefix: desktop.lan.prefix });
  try {
    await desktop.session.mainWindow(program.pid);
    await body();
  } finally {
    program.kill('SIGTERM');
    await exited(program, 5000);
  }
}

test('the window shows the link with the network address and port 52626', async (t) => {
  if (desktop.lanError) return t.skip(`no network namespace: ${desktop.lanError.message}`);
  await withProgram(async () => {
    const link = await linkOnScreen();
    assert.equal(parseLanLink(link).port, PREFERRED_PORT);
    assert.equal(await pageStatus(link), 200);
  });
});

test('with port 52626 taken the link shows the port the server got instead', async (t) => {
  if (desktop.lanError) return t.skip(`no network namespace: ${desktop.lanError.message}`);
  const listen = `require('net').createServer().listen(${PREFERRED_PORT}, '0.0.0.0', () => console.log('ready'))`;
  const blocker = desktop.session.spawn(process.execPath, ['-e', listen], { prefix: desktop.lan.prefix });
  try {
    await waitFor('the port to be taken', () => blocker.output.includes('ready'), 30000);
    await withProgram(async () => {
      const link = await linkOnScreen();
      assert.notEqual(parseLanLink(link).port, PREFERRED_PORT, link);
      assert.equal(await pageStatus(link), 200);
    });
  } finally {
    blocker.kill('SIGTERM');
    await exited(blocker, 5000);
  }
});
