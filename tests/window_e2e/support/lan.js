// A private network for one test file: the namespace "lan" holds
// 192.168.50.2/24 and a default route to 192.168.50.1, whose veth end sits in
// a second, empty namespace, so the program finds a private address and
// nothing leaves the machine. Names carry the test process's PID; stop()
// deletes both namespaces, and so does process exit if stop() never ran.
// Phone requests run inside "lan" and go to 127.0.0.1 only: the link's own
// address is never dialled.
'use strict';

const { execFileSync } = require('node:child_process');
const path = require('node:path');

const { run } = require('../../shell/support/desktop');

const LAN_ADDRESS = '192.168.50.2';
const GATEWAY_ADDRESS = '192.168.50.1';
const CLIENT = path.join(__dirname, 'lan_client.js');

class LanNetwork {
  constructor() {
    this.lan = `sv-e2e-lan-${process.pid}`;
    this.gateway = `sv-e2e-gw-${process.pid}`;
    // Interface names are limited to 15 characters.
    this.lanEnd = `svel${process.pid}`.slice(0, 15);
    this.gatewayEnd = `sveg${process.pid}`.slice(0, 15);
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

module.exports = { LanNetwork, LAN_ADDRESS, loopbackUrl };
