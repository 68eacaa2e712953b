// A private desktop for one window test file: its own X display (Xvfb), its
// own session bus (without service activation, so nothing starts behind the
// test's back), its own home and XDG folders. Every process it starts is
// tracked by PID and stopped in stop(); every wait is bounded.
'use strict';

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const programs = {
  sorvik: process.env.SORVIK_PROGRAM,
  probe: process.env.SORVIK_PROBE,
  failingRandom: process.env.SORVIK_FAILING_RANDOM,
  dragSource: process.env.SORVIK_DRAG_SOURCE,
  closeWindow: process.env.SORVIK_CLOSE_WINDOW,
  notificationService: process.env.SORVIK_NOTIFICATION_SERVICE,
};

const SYSTEM_DATA = '/usr/share';
const SCREEN = { width: 1280, height: 800 };
const START_TIMEOUT_MS = 20000;
const SCRIPT_TIMEOUT_MS = 20000;

// Every process a session starts gets SIGTERM when the test process dies,
// so nothing outlives a test that was killed (setpriv execs, the PID stays).
const UNTIL_TEST_ENDS = ['setpriv', '--pdeathsig', 'TERM', '--'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it returns a truthy value; fails after `timeoutMs`.
async function waitFor(what, check, timeoutMs = 10000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

function run(file, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { timeout: 15000, ...options }, (error, stdout, stderr) => {
      if (error) {
        error.stdout = stdout;
        error.stderr = stderr;
        reject(error);
      } else {
        resolve(stdout);
      }
    });
  });
}

// Resolves with { code, signal } when the child ends, or null after timeoutMs.
function exited(child, timeoutMs) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

const BUS_CONFIG = (socket) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

class DesktopSession {
  constructor(root) {
    this.root = root;
    this.children = new Set();
    // Every program spawn() started, by PID, also after it ended.
    this.started = new Map();
    this.display = null;
    this.busAddress = null;
    this.rootWindowId = undefined;
  }

  // Starts Xvfb and a session bus in a fresh temporary folder.
  static async start() {
    const session = new DesktopSession(fs.mkdtempSync(path.join(os.tmpdir(), 'sorvik-window-')));
    try {
      await session.startDisplay();
      await session.startBus();
      for (const folder of ['home', 'config', 'data', 'cache', 'tmp', 'system-data']) {
        fs.mkdirSync(session.folder(folder), { recursive: true });
      }
      // The system's shared data (icons, MIME types, settings schemas) without
      // its applications, so that nothing is registered to open files or web
      // pages unless a test installs a handler of its own.
      for (const entry of fs.readdirSync(SYSTEM_DATA)) {
        if (entry !== 'applications') {
          fs.symlinkSync(path.join(SYSTEM_DATA, entry), path.join(session.folder('system-data'), entry));
        }
      }
    } catch (error) {
      await session.stop();
      throw error;
    }
    return session;
  }

  folder(name) {
    return path.join(this.root, name);
  }

  track(child) {
    this.children.add(child);
    child.once('exit', () => this.children.delete(child));
    return child;
  }

  async startDisplay() {
    const xvfb = this.track(
      spawn(
        UNTIL_TEST_ENDS[0],
        [
          ...UNTIL_TEST_ENDS.slice(1),
          ...['Xvfb', '-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'],
        ],
        { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
      ),
    );
    xvfb.stderr.resume();
    let text = '';
    this.display = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Xvfb did not start')), START_TIMEOUT_MS);
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(`:${text.trim()}`);
        }
      });
      xvfb.once('exit', () => reject(new Error('Xvfb ended at start')));
    });
  }

  async startBus() {
    const socket = path.join(this.root, 'bus');
    const config = path.join(this.root, 'bus.conf');
    fs.writeFileSync(config, BUS_CONFIG(socket));
    const bus = this.track(
      spawn(
        UNTIL_TEST_ENDS[0],
        [...UNTIL_TEST_ENDS.slice(1), 'dbus-daemon', '--nofork', `--config-file=${config}`, '--print-address=1'],
        { stdio: ['ignore', 'pipe', 'pipe'] },
      ),
    );
    bus.stderr.resume();
    this.busAddress = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('dbus-daemon did not start')), START_TIMEOUT_MS);
      readline.createInterface({ input: bus.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      bus.once('exit', () => reject(new Error('dbus-daemon ended at start')));
    });
  }

  // The environment of a program on this desktop. `extra` overrides; a value
  // of undefined removes the variable.
  env(extra = {}) {
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.folder('home'),
      XDG_CONFIG_HOME: this.folder('config'),
      XDG_DATA_HOME: this.folder('data'),
      XDG_CACHE_HOME: this.folder('cache'),
      XDG_DATA_DIRS: this.folder('system-data'),
      TMPDIR: this.folder('tmp'),
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      GSETTINGS_BACKEND: 'memory',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      NO_AT_BRIDGE: '1',
      ...extra,
    };
    for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
    return env;
  }

  // Starts a program on this desktop; `prefix` runs it through another
  // command (e.g. ip netns exec).
  spawn(file, args = [], { env = {}, prefix = [], stdio = ['ignore', 'pipe', 'pipe'] } = {}) {
    const [command, ...rest] = [...UNTIL_TEST_ENDS, ...prefix, file, ...args];
    const child = this.track(spawn(command, rest, { env: this.env(env), stdio }));
    this.started.set(child.pid, child);
    child.output = '';
    for (const stream of [child.stdout, child.stderr]) {
      // Kept for waiting on "ready" lines and for failure messages; only the tail.
      stream?.on('data', (chunk) => {
        child.output = (child.output + chunk).slice(-20000);
      });
    }
    return child;
  }

  async startProbe({ env = {}, prefix = [] } = {}) {
    const child = this.spawn(programs.probe, [], { env, prefix, stdio: ['pipe', 'pipe', 'pipe'] });
    const probe = new Probe(child);
    await probe.loaded(START_TIMEOUT_MS);
    return probe;
  }

  async startDragSource(files) {
    const child = this.spawn(programs.dragSource, files);
    await waitFor('the drag source', () => child.output.includes('ready') || child.exitCode !== null, START_TIMEOUT_MS);
    if (child.exitCode !== null) throw new Error(`drag source ended: ${child.output}`);
    return child;
  }

  xdotool(...args) {
    return run('xdotool', args, { env: this.env() }).then((out) => out.trim());
  }

  // Visible top-level windows, optionally of one process or with one exact title.
  async windows({ pid, title } = {}) {
    const args = ['search', '--onlyvisible'];
    if (pid !== undefined) args.push('--pid', String(pid));
    if (title !== undefined) args.push('--name', `^${title}$`);
    else args.push('--name', '.*');
    try {
      const out = await this.xdotool(...args);
      // xdotool also matches the root window when searching by process.
      const root = await this.rootWindow();
      return out ? out.split('\n').map(Number).filter((window) => window !== root) : [];
    } catch (error) {
      if (error.code === 1) return []; // xdotool's "nothing found"
      throw error;
    }
  }

  async rootWindow() {
    if (this.rootWindowId === undefined) {
      const out = await run('xwininfo', ['-root'], { env: this.env() });
      this.rootWindowId = Number(/Window id: (0x[0-9a-f]+)/.exec(out)[1]);
    }
    return this.rootWindowId;
  }

  async mainWindow(pid) {
    // A first start in a fresh home folder on a busy machine can take far
    // longer than the usual one to two seconds. A program that ends instead
    // fails the wait at once, with what it printed.
    const program = this.started.get(pid);
    const ended = () => program && (program.exitCode !== null || program.signalCode !== null);
    try {
      const [window] = await waitFor(
        'the Sorvik window',
        async () => {
          if (ended()) throw new Error(`the program ended (${program.exitCode ?? program.signalCode})`);
          const found = await this.windows({ pid, title: 'Sorvik' });
          return found.length ? found : null;
        },
        60000,
      );
      return window;
    } catch (error) {
      const titles = await this.visibleTitles().catch((reason) => `(not listed: ${reason.message})`);
      // What it printed may still be on its way after it ended.
      if (ended()) await waitFor('its output', () => program.stdout?.closed !== false, 1000).catch(() => {});
      error.message +=
        `\nvisible windows: ${titles}\nthe program printed:\n${program?.output ?? '(not started here)'}` +
        `\nits error log:\n${this.errorLog() || '(none)'}`;
      throw error;
    }
  }

  // Every visible window's id, process and title, for failure messages.
  async visibleTitles() {
    const listed = [];
    for (const window of await this.windows()) {
      const name = await this.xdotool('getwindowname', String(window)).catch(() => '?');
      const pid = await this.xdotool('getwindowpid', String(window)).catch(() => '?');
      listed.push(`${window} (pid ${pid}) "${name}"`);
    }
    return listed.length ? listed.join(', ') : 'none';
  }

  async geometry(window) {
    const out = await run('xwininfo', ['-id', String(window)], { env: this.env() });
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
    return {
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
    };
  }

  async screenshot(name) {
    const file = path.join(this.root, `${name}.png`);
    await run('import', ['-window', 'root', file], { env: this.env() });
    const artifacts = process.env.SORVIK_TEST_ARTIFACTS;
    if (artifacts) {
      fs.mkdirSync(artifacts, { recursive: true });
      fs.copyFileSync(file, path.join(artifacts, `shell-${name}.png`));
    }
    return file;
  }

  // The error log the programs on this desktop write (TMPDIR/sorvik-error.log).
  errorLog() {
    const file = path.join(this.folder('tmp'), 'sorvik-error.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  async stop() {
    const children = [...this.children].reverse();
    for (const child of children) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    }
    for (const child of children) {
      if ((await exited(child, 3000)) === null) {
        child.kill('SIGKILL');
        await exited(child, 3000);
      }
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The test's end of sorvik_probe: scripts in, results out (see probe_main.cpp).
class Probe {
  constructor(child) {
    this.child = child;
    this.pid = child.pid;
    this.nextId = 1;
    this.pending = new Map();
    this.loads = 0;
    this.loadWaiters = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.onLine(line));
    child.once('exit', () => {
      for (const { reject } of this.pending.values()) reject(new Error(`probe ended: ${child.output}`));
      this.pending.clear();
    });
  }

  onLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.event === 'loaded') {
      this.loads += 1;
      for (const wake of this.loadWaiters.splice(0)) wake();
      return;
    }
    const waiter = this.pending.get(message.id);
    if (!waiter) return;
    this.pending.delete(message.id);
    if ('error' in message) waiter.reject(new Error(message.error));
    else waiter.resolve(message.value);
  }

  loaded(timeoutMs) {
    if (this.loads > 0) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`page did not load: ${this.child.output}`)), timeoutMs);
      this.loadWaiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
      this.child.once('exit', () => reject(new Error(`probe ended before the page loaded: ${this.child.output}`)));
    });
  }

  // Runs an async function body in the page and resolves with its JSON result.
  run(script, timeoutMs = SCRIPT_TIMEOUT_MS) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`script timed out: ${script}`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      this.child.stdin.write(JSON.stringify({ id, script }) + '\n');
    });
  }

  // Calls a command through the page's bridge. Resolves with
  // { value } or { rejected, type } so tests see exactly what the page gets.
  invoke(name, args, timeoutMs) {
    const call = args === undefined ? `${JSON.stringify(name)}` : `${JSON.stringify(name)}, ${JSON.stringify(args)}`;
    return this.run(
      `try { return { value: await window.sorvik.invoke(${call}) }; }
       catch (error) { return { rejected: error instanceof Error ? error.message : error, type: typeof error }; }`,
      timeoutMs,
    );
  }

  async status() {
    const result = await this.invoke('status');
    if (!('value' in result)) throw new Error(`status failed: ${JSON.stringify(result)}`);
    return result.value;
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    if ((await exited(this.child, 5000)) === null) {
      this.child.kill('SIGKILL');
      await exited(this.child, 3000);
    }
  }
}

// The fields of /proc/PID/stat after the command name, which may hold spaces.
function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// A process and all its descendants, parents first.
function processTree(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(statFields(entry)[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process ended meanwhile.
    }
  }
  const pids = [];
  const visit = (pid) => {
    pids.push(pid);
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(rootPid);
  return pids;
}

// Resident memory of a process and all its descendants, in kilobytes.
function residentKilobytes(rootPid) {
  const perProcess = [];
  for (const pid of processTree(rootPid)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s+(.*)$/m.exec(status)[1];
      const rss = Number((/^VmRSS:\s+(\d+)/m.exec(status) || [0, 0])[1]);
      perProcess.push({ pid, name, rss });
    } catch {
      // The process ended meanwhile.
    }
  }
  return perProcess;
}

// What a process and its descendants cost right now: for each, its name, its
// proportional set size in kilobytes (shared pages split among the processes
// that map them, so the sum is the memory the program really holds) and the
// CPU time it has used, in clock ticks.
function processCosts(rootPid) {
  const costs = [];
  for (const pid of processTree(rootPid)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = Number((/^Pss:\s+(\d+) kB/m.exec(rollup) || [0, 0])[1]);
      const fields = statFields(pid);
      // utime and stime, fields 14 and 15 of the whole line.
      const ticks = Number(fields[11]) + Number(fields[12]);
      costs.push({ pid, name, pss, ticks });
    } catch {
      // The process ended meanwhile.
    }
  }
  return costs;
}

module.exports = {
  DesktopSession,
  Probe,
  programs,
  waitFor,
  sleep,
  exited,
  run,
  residentKilobytes,
  processCosts,
  SCREEN,
};
