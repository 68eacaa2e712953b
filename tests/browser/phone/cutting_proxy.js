// A TCP proxy on 127.0.0.1 between a browser and the phone server that cuts
// the connection once the bytes it forwarded towards the server reach a
// given count, as a phone's Wi-Fi that drops in the middle of an upload, or
// stalls it there without a word to either side, as a Wi-Fi that stops
// carrying anything. It counts what it forwarded, per connection and in all,
// so tests can tell how much an upload sent again. It can also lose the
// answer to a request that arrived whole, as a Wi-Fi that drops just when
// the computer answers. It can also hold the bytes towards the server to a
// rate, as a slow Wi-Fi does (the browser's own throttling reports upload
// progress of in-memory bodies in a way no real network does).
'use strict';
const net = require('node:net');

// Longest request head kept for reading its first line; the phone page's are far shorter.
const head_limit = 64 * 1024;
const head_end = Buffer.from('\r\n\r\n');

class CuttingProxy {
  constructor(server, target_port) {
    this.server = server;
    this.target_port = target_port;
    // Counts of forwarded bytes, towards the server, at which a connection is cut; ascending.
    this.cuts = [];
    // The same for stalls.
    this.stalls = [];
    // While set, each new connection is reset at once, as by a computer out of reach.
    this.down = false;
    // Request lines whose next answer is lost: the browser's connection is
    // reset when the server's first answer byte arrives.
    this.lost_answers = [];
    this.forwarded = 0;
    // Bytes a second each connection forwards towards the server at most; 0 for no limit.
    this.rate = 0;
    this.connections = [];
    this.sockets = new Set();
  }

  // Listens on a free loopback port and forwards every connection to `target_port`.
  static async start(target_port) {
    const server = net.createServer();
    const proxy = new CuttingProxy(server, target_port);
    server.on('connection', (socket) => proxy.forward(socket));
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', resolve);
    });
    proxy.port = server.address().port;
    return proxy;
  }

  // The harness's link, reached through the proxy.
  link(harness_link) {
    const url = new URL(harness_link);
    url.port = String(this.port);
    return url.href;
  }

  // Cuts the connections that carry these forwarded counts (from now on, in all).
  cut_at(...counts) {
    this.cuts = counts.map((count) => this.forwarded + count).sort((a, b) => a - b);
  }

  // Stops forwarding on the connection that carries this count (from now on):
  // both sides stay open and hear nothing more.
  stall_at(count) {
    this.stalls = [this.forwarded + count];
  }

  // Resolves once a connection has stalled (see stall_at); fails after `timeout_ms`.
  async wait_for_stall(timeout_ms = 60000) {
    const deadline = Date.now() + timeout_ms;
    while (!this.connections.some((entry) => entry.stalled)) {
      if (Date.now() > deadline) throw new Error(`no connection stalled within ${timeout_ms} ms`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Holds each new connection to `bytes_per_second` towards the server.
  limit_rate(bytes_per_second) {
    this.rate = bytes_per_second;
  }

  // Loses the answer of the next request whose request line matches `pattern`.
  lose_answer(pattern) {
    this.lost_answers.push(pattern);
  }

  // The connections whose request line matches `pattern`, with their body bytes.
  requests(pattern = /./) {
    return this.connections.filter((entry) => pattern.test(entry.request_line ?? ''));
  }

  forward(client) {
    if (this.down) {
      this.connections.push({ refused: true });
      client.resetAndDestroy();
      return;
    }
    const entry = {
      request_line: undefined,
      head_bytes: undefined,
      forwarded: 0,
      cut: false,
      stalled: false,
      server_ended: false,
      answer_lost: false,
    };
    this.connections.push(entry);
    let head = Buffer.alloc(0);
    const rate = this.rate;
    const opened = Date.now();
    // Set while the connection waits for its rate to allow more.
    let rate_timer;
    // Set while the server's side holds more than it takes.
    let blocked = false;
    const upstream = net.connect(this.target_port, '127.0.0.1');
    for (const socket of [client, upstream]) {
      this.sockets.add(socket);
      socket.once('close', () => this.sockets.delete(socket));
      socket.on('error', () => {
        // A stalled connection stays open towards the server whatever the browser does.
        if (entry.stalled) socket.destroy();
        else {
          client.destroy();
          upstream.destroy();
        }
      });
    }
    const cut = () => {
      entry.cut = true;
      // The server sees the body end early; the browser sees its connection reset.
      upstream.end();
      client.resetAndDestroy();
    };

    client.on('data', (chunk) => {
      if (entry.cut || entry.stalled) return;
      let piece = chunk;
      const next_cut = this.cuts[0];
      const next_stall = this.stalls[0];
      const reaches_cut = next_cut !== undefined && this.forwarded + piece.length >= next_cut;
      const reaches_stall = !reaches_cut && next_stall !== undefined && this.forwarded + piece.length >= next_stall;
      if (reaches_cut) {
        this.cuts.shift();
        piece = piece.subarray(0, next_cut - this.forwarded);
      } else if (reaches_stall) {
        this.stalls.shift();
        piece = piece.subarray(0, next_stall - this.forwarded);
      }
      if (entry.head_bytes === undefined && head.length < head_limit) {
        head = Buffer.concat([head, piece]);
        const end = head.indexOf(head_end);
        if (end >= 0) {
          entry.head_bytes = end + head_end.length;
          entry.request_line = head.subarray(0, head.indexOf('\r\n')).toString('latin1');
          const lost = this.lost_answers.findIndex((pattern) => pattern.test(entry.request_line));
          if (lost >= 0) {
            this.lost_answers.splice(lost, 1);
            entry.answer_lost = true;
            upstream.unpipe(client);
            upstream.once('data', () => client.resetAndDestroy());
          }
        }
      }
      this.forwarded += piece.length;
      entry.forwarded += piece.length;
      if (reaches_cut) {
        upstream.write(piece);
        cut();
        return;
      }
      if (reaches_stall) {
        upstream.write(piece);
        entry.stalled = true;
        client.pause();
        upstream.unpipe(client);
        upstream.resume();
        return;
      }
      // Reads no further than the server takes, so little waits in this process.
      if (!upstream.write(piece)) {
        blocked = true;
        client.pause();
      }
      const due_ms = rate > 0 ? opened + (entry.forwarded / rate) * 1000 - Date.now() : 0;
      if (due_ms > 0) {
        client.pause();
        clearTimeout(rate_timer);
        rate_timer = setTimeout(() => {
          rate_timer = undefined;
          if (!entry.stalled && !blocked) client.resume();
        }, due_ms);
      }
    });
    upstream.on('drain', () => {
      blocked = false;
      if (!entry.stalled && rate_timer === undefined) client.resume();
    });
    client.once('close', () => clearTimeout(rate_timer));
    client.on('end', () => {
      if (!entry.stalled) upstream.end();
    });
    // Set when the server's side of the connection is gone, before close() ends them all.
    upstream.once('close', () => {
      entry.server_ended = true;
    });
    upstream.pipe(client);
  }

  // Body bytes of a connection: what it forwarded after its request head.
  static body_bytes(entry) {
    return entry.head_bytes === undefined ? 0 : entry.forwarded - entry.head_bytes;
  }

  async close() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

module.exports = { CuttingProxy };
