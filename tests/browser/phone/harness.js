// Runs the real phone server through sorvik_server_harness and talks to it
// over its stdin/stdout, one command and one answer per line.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { before, after, beforeEach, afterEach } = require('node:test');
const { Worker } = require('node:worker_threads');

const start_timeout_ms = 15000;
const answer_timeout_ms = 10000;
const exit_timeout_ms = 5000;

class Harness {
  constructor(child, lines) {
    this.child = child;
    this.lines = lines;
    this.waiting = [];
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    lines.on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next.resolve(line);
    });
    this.exited.then((how) => {
      for (const next of this.waiting.splice(0)) next.reject(new Error(`harness ended (${how.code ?? how.signal})`));
    });
  }

  // Starts the server with `folder` as its receive folder and `offers` offered.
  static async start({ folder, offers = [], port } = {}) {
    const program = process.env.SORVIK_HARNESS;
    if (!program) throw new Error('SORVIK_HARNESS is not set: run this suite through ctest');
    const args = ['--folder', folder];
    if (port !== undefined) args.push('--port', String(port));
    for (const offer of offers) args.push('--offer', offer);
    const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    const harness = new Harness(child, lines);
    harness.link = await harness.next_line(start_timeout_ms);
    if (!/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/.test(harness.link)) {
      await harness.stop();
      throw new Error(`unexpected first line from the harness: ${harness.link}`);
    }
    return harness;
  }

  next_line(timeout_ms) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the harness did not answer in time')), timeout_ms);
      this.waiting.push({
        resolve: (line) => { clearTimeout(timer); resolve(line); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
    });
  }

  command(line) {
    const answer = this.next_line(answer_timeout_ms);
    this.child.stdin.write(line + '\n');
    return answer;
  }

  async offer(file) {
    return (await this.command(`offer ${file}`)) === 'true';
  }

  async new_code() {
    this.link = await this.command('new_code');
    return this.link;
  }

  async status() {
    return JSON.parse(await this.command('status'));
  }

  // Offers a text to the phone, as the window's "Send text" does; resolves to its id.
  async send_text(text) {
    return Number(await this.command(`send_text ${JSON.stringify(text)}`));
  }

  async remove_text(id) {
    await this.command(`remove_text ${id}`);
  }

  // The texts the phone sent, newest first: [{ id, text }].
  async texts() {
    return JSON.parse(await this.command('texts'));
  }

  async set_folder(folder) {
    const answer = await this.command(`folder ${folder}`);
    if (answer !== 'ok') throw new Error(`folder answered ${answer}`);
  }

  // Ends input, which stops the server; kills it by pid if it lingers.
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), exit_timeout_ms);
    const how = await this.exited;
    clearTimeout(timer);
    return how;
  }
}

// A fresh folder under the system's temporary folder, removed by the returned function.
function temp_folder(prefix = 'sorvik-phone-') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return { folder, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// Registers the hooks that give each test (the whole file with `once`) a
// fresh temp folder and a harness whose receive folder is `received` inside
// it, not created yet. The hooks fill in the fields of `fixture` (folder,
// received, harness), which the tests read. `before_stop` runs first at
// tear-down, to close what still talks to the server.
function use_harness({ once = false, fixture = {}, before_stop = async () => {} } = {}) {
  let temp;
  (once ? before : beforeEach)(async () => {
    temp = temp_folder();
    fixture.folder = temp.folder;
    fixture.received = path.join(temp.folder, 'received');
    fixture.harness = await Harness.start({ folder: fixture.received });
  });
  (once ? after : afterEach)(async () => {
    await before_stop();
    await fixture.harness?.stop();
    temp?.remove();
  });
  return fixture;
}

// The files in `folder` that finished arriving (part files left out).
function finished_files(folder) {
  return fs.readdirSync(folder).filter((name) => !name.endsWith('.part')).sort();
}

// Watches the receive folder from a worker thread of this process, so a busy
// test thread cannot make it miss a short-lived part file. Each look records
// which part files exist and which files are finished, so overlapping uploads
// show. stop() resolves to the looks in order.
function watch_folder(folder, interval_ms = 5) {
  const worker = new Worker(
    `
    const { parentPort, workerData } = require('node:worker_threads');
    const fs = require('node:fs');
    const looks = [];
    let last = null;
    const look = () => {
      let names;
      try {
        names = fs.readdirSync(workerData.folder);
      } catch {
        return; // not created yet
      }
      const key = names.sort().join('/');
      if (key === last) return;
      last = key;
      looks.push({
        parts: names.filter((name) => name.endsWith('.part')),
        finished: names.filter((name) => !name.endsWith('.part')),
      });
    };
    const timer = setInterval(look, workerData.interval_ms);
    parentPort.once('message', () => {
      clearInterval(timer);
      look();
      parentPort.postMessage(looks);
    });
    `,
    { eval: true, workerData: { folder, interval_ms } },
  );
  const ready = new Promise((resolve) => worker.once('online', resolve));
  return {
    ready,
    async stop() {
      const looks = new Promise((resolve) => worker.once('message', resolve));
      worker.postMessage('stop');
      const result = await looks;
      await worker.terminate();
      return result;
    },
  };
}

module.exports = { Harness, temp_folder, use_harness, finished_files, watch_folder };
