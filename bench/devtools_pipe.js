// Chromium driven over its DevTools pipe with nothing between: no automation
// library that switches on request tracking for every page. Tracking copies
// each request body the page sends to the tracker, so measuring uploads
// through such a library measures the tracker.
//
// Only the few commands the page-upload benchmark needs are used.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { launchOptions } = require('../tests/browser/support/chromium.js');

const command_timeout_ms = 60000;
const close_timeout_ms = 5000;

class DevtoolsPipe {
  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.next_id = 1;
    this.pending = new Map();
    this.listeners = [];
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    // DevTools traffic from the browser, in bytes: what the benchmark's
    // driving costs.
    this.received_bytes = 0;
    // Messages arrive on the browser's fd 4, each ended by a NUL byte; a
    // large one comes in many chunks, so only each new chunk is searched.
    let parts = [];
    child.stdio[4].on('data', (chunk) => {
      this.received_bytes += chunk.length;
      let start = 0;
      for (let end = chunk.indexOf(0, start); end >= 0; end = chunk.indexOf(0, start)) {
        parts.push(chunk.subarray(start, end));
        const message = JSON.parse(Buffer.concat(parts).toString('utf8'));
        parts = [];
        start = end + 1;
        this.dispatch(message);
      }
      if (start < chunk.length) parts.push(chunk.subarray(start));
    });
  }

  // Starts a headless Chromium of its own, with a temporary profile.
  static async launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvik-devtools-'));
    const args = [
      ...launchOptions.args,
      '--headless',
      '--remote-debugging-pipe',
      `--user-data-dir=${profile}`,
      'about:blank',
    ];
    const child = spawn(launchOptions.executablePath, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    return new DevtoolsPipe(child, profile);
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  // Sends one command (to a page when `session` is given) and resolves to its result.
  send(method, params = {}, session = undefined) {
    const id = this.next_id++;
    const message = { id, method, params };
    if (session) message.sessionId = session;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer in time`));
      }, command_timeout_ms);
      this.pending.set(id, {
        method,
        resolve: (result) => {
          clearTimeout(timer);
          resolve(result);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  // Calls `listener(params, session)` for every event named `method`; returns
  // the call that stops it.
  on(method, listener) {
    const wrapped = (message) => {
      if (message.method === method) listener(message.params, message.sessionId);
    };
    this.listeners.push(wrapped);
    return () => {
      this.listeners = this.listeners.filter((other) => other !== wrapped);
    };
  }

  // Opens a new tab and resolves to the session that drives it.
  async open_page() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    return { target: targetId, session: sessionId };
  }

  // The value of a page expression (JSON-able).
  async evaluate(session, expression) {
    const answer = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, session);
    if (answer.exceptionDetails) throw new Error(`${expression}: ${answer.exceptionDetails.text}`);
    return answer.result.value;
  }

  // Polls the expression until it is truthy; resolves to its value.
  async wait_for(session, expression, timeout_ms, every_ms = 20) {
    const deadline = Date.now() + timeout_ms;
    for (;;) {
      const value = await this.evaluate(session, expression);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, every_ms));
    }
  }

  // Picks `file` in the page's file input matched by `selector`, as a tap on
  // it and a choice in the picker would: the browser reads it from disk.
  async pick_file(session, selector, file) {
    const { root } = await this.send('DOM.getDocument', { depth: 0 }, session);
    const { nodeId } = await this.send('DOM.querySelector', { nodeId: root.nodeId, selector }, session);
    await this.send('DOM.setFileInputFiles', { nodeId, files: [file] }, session);
  }

  // Ends the browser (by its PID when it does not close) and removes its profile.
  async close() {
    try {
      await Promise.race([this.send('Browser.close'), new Promise((resolve) => setTimeout(resolve, close_timeout_ms))]);
    } catch {
      // Closing anyway.
    }
    const gone = await Promise.race([
      this.exited.then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(false), close_timeout_ms)),
    ]);
    if (!gone) this.child.kill('SIGKILL');
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

module.exports = { DevtoolsPipe };
