// The link the window shows, read back from its QR code, when the program
// runs on a private network: a network namespace with 192.168.50.2/24 whose
// gateway end sits in a second, empty namespace, so nothing leaves the
// machine. Needs root (ip netns); skipped otherwise.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { DesktopSession, programs, waitFor, exited, run } = require('./support/desktop');

const LAN_ADDRESS = '192.168.50.2';
const PREFERRED_PORT = 52626;
const QR_TIMEOUT_MS = 20000;

const lan = `sv-shell-lan-${process.pid}`;
const gateway = `sv-shell-gw-${process.pid}`;
// Interface names are limited to 15 characters.
const lanEnd = `svsl${process.pid}`.slice(0, 15);
const gatewayEnd = `svsg${process.pid}`.slice(0, 15);

let session;
let namespaceError = null;

async function ip(...args) {
  return run('ip', args);
}

before(async () => {
  try {
    await ip('netns', 'add', lan);
    await ip('netns', 'add', gateway);
    await ip('link', 'add', lanEnd, 'type', 'veth', 'peer', 'name', gatewayEnd);
    await ip('link', 'set', lanEnd, 'netns', lan);
    await ip('link', 'set', gatewayEnd, 'netns', gateway);
    await ip('-n', lan, 'link', 'set', 'lo', 'up');
    await ip('-n', lan, 'addr', 'add', `${LAN_ADDRESS}/24`, 'dev', lanEnd);
    await ip('-n', lan, 'link', 'set', lanEnd, 'up');
    await ip('-n', gateway, 'link', 'set', gatewayEnd, 'up');
    await ip('-n', lan, 'route', 'add', 'default', 'via', '192.168.50.1', 'dev', lanEnd);
  } catch (error) {
    namespaceError = error;
  }
  session = await DesktopSession.start();
});

after(async () => {
  await session?.stop();
  for (const namespace of [lan, gateway]) await ip('netns', 'del', namespace).catch(() => {});
});

const inLan = ['ip', 'netns', 'exec', lan];

// The link in the window's QR code, read from a screenshot.
async function linkOnScreen() {
  return waitFor(
    'a readable QR code',
    async () => {
      const shot = await session.screenshot('link');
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

// GET from inside the namespace, to the loopback address.
async function statusInLan(port, code) {
  const script =
    `fetch('http://127.0.0.1:${port}/${code}/')` +
    `.then((response) => console.log(response.status), () => console.log('failed'))`;
  return (await run('ip', ['netns', 'exec', lan, process.execPath, '-e', script])).trim();
}

async function withProgram(body) {
  const program = session.spawn(programs.sorvik, [], { prefix: inLan });
  try {
    await session.mainWindow(program.pid);
    await body();
  } finally {
    program.kill('SIGTERM');
    await exited(program, 5000);
  }
}

const LINK = /^http:\/\/192\.168\.50\.2:(\d+)\/([0-9a-f]{32})\/$/;

test('the window shows the link with the network address and port 52626', async (t) => {
  if (namespaceError) return t.skip(`no network namespace: ${namespaceError.message}`);
  await withProgram(async () => {
    const link = await linkOnScreen();
    const [, port, code] = LINK.exec(link) ?? assert.fail(`not a link on ${LAN_ADDRESS}: ${link}`);
    assert.equal(Number(port), PREFERRED_PORT);
    assert.equal(await statusInLan(port, code), '200');
  });
});

test('with port 52626 taken the link shows the port the server got instead', async (t) => {
  if (namespaceError) return t.skip(`no network namespace: ${namespaceError.message}`);
  const listen = `require('net').createServer().listen(${PREFERRED_PORT}, '0.0.0.0', () => console.log('ready'))`;
  const blocker = session.spawn(process.execPath, ['-e', listen], { prefix: inLan });
  try {
    await waitFor('the port to be taken', () => blocker.output.includes('ready'));
    await withProgram(async () => {
      const link = await linkOnScreen();
      const [, port, code] = LINK.exec(link) ?? assert.fail(`not a link on ${LAN_ADDRESS}: ${link}`);
      assert.notEqual(Number(port), PREFERRED_PORT);
      assert.equal(await statusInLan(port, code), '200');
    });
  } finally {
    blocker.kill('SIGTERM');
    await exited(blocker, 5000);
  }
});
