// A private network for one test file: the namespace "lan" holds
// 192.168.50.2/24 and a default route to 192.168.50.1, whose veth end sits in
// a second, empty namespace, so the program finds a private address and
// nothing leaves the machine. Names carry the test process's PID; stop()
// deletes both namespaces, and so does process exit if stop() never ran.
// Phone requests run inside "lan" and go to 127.0.0.1 only: the link's own
// address is never dialled.
'use strict';

const { execFileSync } = require('node:child_process');
const assert = require('node:assert/strict');
const path = require('node:path');
const { before, after } = require('node:test');

const { DesktopSession, run } = require('./desktop');

const LAN_ADDRESS = '192.168.50.2';
const GATEWAY_ADDRESS = '192.168.50.1';
const LAN_LINK = /^http:\/\/192\.168\.50\.2:(\d+)\/([0-9a-f]{32})\/$/;
const CLIENT = path.join(__dirname, 'lan_client.js');

class LanNetwork {
  constructor() {
    this.lan = `sv-lan-${process.pid}`;
    this.gateway = `sv-gw-${process.pid}`;
    // Interface names are limited to 15 characters.
    this.lanEnd = `svl${process.pid}`.slice(0, 15);
    this.gatewayEnd = `svg${process.pid}`.slice(0, 15);
    this.onExit = () => this.deleteNow();
  }

  // Resolves with the network, or rejects when namespaces cannot be made
  // (not root); whatever was made by then is deleted.
  static async create() {
    const network = new LanNetwork();
    process.once('exit', network.onExit);
    const ip = (...args) => run('ip', args);
    const { lan, gateway, lanEnd, gatewayEnd } = network;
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
      await ip('-n', lan, 'route', 'add', 'default', 'via', GATEWAY_ADDRESS, 'dev', lanEnd);
    } catch (error) {
      network.stop();
      throw error;
    }
    return network;
  }

  // The prefix that runs a program inside the network.
  get prefix() {
    return ['ip', 'netns', 'exec', this.lan];
  }

  // One phone request from inside the network to 127.0.0.1, for `rest`
  // under the link's code. Resolves with { status, body } (status null when
  // the connection failed).
  async request(link, method, rest, bodyFile) {
    const clientArgs = [CLIENT, method, loopbackUrl(link, rest)];
    if (bodyFile !== undefined) clientArgs.push(bodyFile);
    const [command, ...prefixArgs] = this.prefix;
    return JSON.parse(await run(command, [...prefixArgs, process.execPath, ...clientArgs]));
  }

  // Synchronous, so it also works from the process's exit event.
  deleteNow() {
    for (const namespace of [this.lan, this.gateway]) {
      try {
        execFileSync('ip', ['netns', 'del', namespace], { stdio: 'ignore', timeout: 10000 });
      } catch {
        // Never made, or already gone.
      }
    }
  }

  stop() {
    process.removeListener('exit', this.onExit);
    this.deleteNow();
  }
}

// The link with its host and port replaced by 127.0.0.1 and the link's port,
// and `rest` appended under the code.
function loopbackUrl(link, rest = '') {
  const url = new URL(link);
  url.hostname = '127.0.0.1';
  return url.href + rest;
}

// The port and code of a link on the private network; fails the test for
// any other text.
function parseLanLink(link) {
  const parts = LAN_LINK.exec(link) ?? assert.fail(`not a link on ${LAN_ADDRESS}: ${link}`);
  return { port: Number(parts[1]), code: parts[2] };
}

// Registers the hooks of a test file whose programs run on the private
// network under their own desktop: before its tests, the network (or
// `lanError`, why it could not be made) and the desktop session; after them,
// both stopped. The hooks fill in the returned object's fields (lan,
// lanError, session), which the tests read.
function useLanDesktop() {
  const fixture = { lan: null, lanError: null, session: undefined };
  before(async () => {
    try {
      fixture.lan = await LanNetwork.create();
    } catch (error) {
      fixture.lanError = error;
    }
    fixture.session = await DesktopSession.start();
  });
  after(async () => {
    await fixture.session?.stop();
    fixture.lan?.stop();
  });
  // An interrupted run cleans up too. The namespaces go first and at once:
  // when the test runner is stopped, this process may die on its closed
  // output before any later step runs. Then the programs, by PID.
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      fixture.lan?.stop();
      Promise.resolve(fixture.session?.stop()).finally(() => process.exit(1));
    });
  }
  return fixture;
}

module.exports = { LanNetwork, parseLanLink, useLanDesktop };
