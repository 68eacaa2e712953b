#!/usr/bin/env node
// Uploads one file through the phone page and, alternating with it, the
// same file as one plain XMLHttpRequest of the whole File, as simple pages
// of this kind send it, in Chromium, Firefox and WebKit, against
// sorvik_server_harness. Prints per engine the median speed of each way,
// their ratio, the browser's peak memory against its idle memory and the
// server's CPU per GiB.
//
// Usage: node bench/link_page_bench.js HARNESS [ENGINES] [REPEATS]
// ENGINES is a comma list of chromium, firefox, webkit (all three by default).
// SORVIK_BENCH_MIB picks the size (512 by default). With SORVIK_BENCH_HOST and
// SORVIK_BENCH_NETNS, the harness runs in that network namespace and the page
// is opened at that address; bench/link_page_bench.sh sets both, runs this
// script in the phone's namespace and shapes the link between them.
// SORVIK_BENCH_LABEL names the link in the figures. In Chromium,
// SORVIK_BENCH_PHONE_JS serves another page script (an older page) and
// SORVIK_BENCH_PIECE_MIB other piece sizes (bench/page_script.js).
// SORVIK_BENCH_WAYS is a comma list of the ways to send (page,one by
// default): page, one (one request of the whole File) and the piece variants
// of bench/piece_variants.js (such as bytes:16:1:xhr), each set side by side
// with the others in one run. SORVIK_BENCH_LINE_PID (the delay line) and
// SORVIK_BENCH_LINK_DEV (the phone's end of the link) add, per run, the CPU
// each process used and how much of the time the link sat idle.
// Every process started here is stopped by its PID; the temporary folder is
// removed at the end.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const file_size = Number(process.env.SORVIK_BENCH_MIB ?? 512) * 1024 * 1024;
const host = process.env.SORVIK_BENCH_HOST;
const netns = process.env.SORVIK_BENCH_NETNS;
const label = process.env.SORVIK_BENCH_LABEL ?? (host ? host : 'loopback');
const phone_js = process.env.SORVIK_BENCH_PHONE_JS;
const piece_mib = process.env.SORVIK_BENCH_PIECE_MIB;
const ways = (process.env.SORVIK_BENCH_WAYS ?? 'page,one').split(',');
const sample_ms = 500;
const connect_limit_ms = 30000;
const upload_limit_ms = 15 * 60 * 1000;
const poll_ms = 100;
const page_size = 4096;
const clock_ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const mib = 1024 * 1024;

const harness_program = path.resolve(process.argv[2] ?? '');
const { Harness, temp_folder } = require('../tests/browser/phone/harness.js');
const { process_tree } = require('./process_tree.js');
const { parse_variant, variant_page_script } = require('./piece_variants.js');

const line_pid = Number(process.env.SORVIK_BENCH_LINE_PID ?? 0);
const link_dev = process.env.SORVIK_BENCH_LINK_DEV;
const link_sample_ms = 100;
// A tenth of the shaped rate (400 Mbit/s) over one sample: the link is idle below it.
const idle_bytes_per_sample = (400e6 / 8 / 10) * (link_sample_ms / 1000);

// Resident bytes of every process below this one but the harness and the
// helpers that are no part of a browser (the display, WebDriver).
function browser_rss(harness_pid) {
  const children = process_tree();
  const skipped = new Set(['Xvfb', 'WebKitWebDriver', 'sorvik_server_h', 'ip']);
  let bytes = 0;
  const pending = [...(children.get(process.pid) ?? [])];
  for (let guard = 0; pending.length > 0 && guard < 100000; guard++) {
    const next = pending.pop();
    if (next === harness_pid) continue;
    try {
      const name = fs.readFileSync(`/proc/${next}/comm`, 'latin1').trim();
      if (!skipped.has(name)) {
        bytes += Number(fs.readFileSync(`/proc/${next}/statm`, 'latin1').split(' ')[1]) * page_size;
      }
    } catch {
      // Gone meanwhile.
    }
    pending.push(...(children.get(next) ?? []));
  }
  return bytes;
}

// CPU seconds used so far by every process below this one, summed by
// process name, with the harness as "server" and the delay line as "line".
function cpu_by_process(harness_pid) {
  const children = process_tree();
  const seconds = new Map();
  const add = (name, pid) => {
    try {
      seconds.set(name, (seconds.get(name) ?? 0) + cpu_seconds(pid));
    } catch {
      // Gone meanwhile.
    }
  };
  const pending = [...(children.get(process.pid) ?? [])];
  for (let guard = 0; pending.length > 0 && guard < 100000; guard++) {
    const next = pending.pop();
    pending.push(...(children.get(next) ?? []));
    if (next === harness_pid) continue;
    try {
      add(fs.readFileSync(`/proc/${next}/comm`, 'latin1').trim(), next);
    } catch {
      // Gone meanwhile.
    }
  }
  add('server', harness_pid);
  if (line_pid) add('line', line_pid);
  return seconds;
}

function cpu_used(before, after) {
  return [...after]
    .map(([name, seconds]) => [name, seconds - (before.get(name) ?? 0)])
    .filter(([, seconds]) => seconds >= 0.5)
    .sort((a, b) => b[1] - a[1])
    .map(([name, seconds]) => `${name} ${seconds.toFixed(1)}`)
    .join(', ');
}

function link_bytes() {
  return Number(fs.readFileSync(`/sys/class/net/${link_dev}/statistics/tx_bytes`, 'latin1'));
}

// CPU seconds the process has used, user and system.
function cpu_seconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  const after = fields.slice(fields.lastIndexOf(')') + 2).split(' ');
  return (Number(after[11]) + Number(after[12])) / clock_ticks;
}

// Runs the harness in the computer's namespace, through a wrapper that
// enters it and then becomes the harness, so its PID is the harness's.
function harness_launcher(folder) {
  if (!netns) return harness_program;
  const wrapper = path.join(folder, 'harness-in-netns.sh');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec '${netns}' '${harness_program}' "$@"\n`, { mode: 0o755 });
  return wrapper;
}

function page_link(harness) {
  const url = new URL(harness.link);
  if (host) url.hostname = host;
  return url.href;
}

// The page's own upload, or one request of the whole File that takes the
// page's place: a listener on the window hears the choice first and keeps
// it from the page.
const one_request_script = `(() => {
  window.one_request = null;
  window.addEventListener('change', (event) => {
    if (event.target.id !== 'pick') return;
    event.stopImmediatePropagation();
    const file = event.target.files[0];
    const request = new XMLHttpRequest();
    request.open('POST', 'upload?name=' + encodeURIComponent(file.name));
    request.onload = () => { window.one_request = 'status ' + request.status; };
    request.onerror = () => { window.one_request = 'error'; };
    request.send(file);
  }, true);
  return true;
})()`;
const page_done = `(() => { const note = document.querySelector('#sending li small')?.textContent ?? '';
  return /^(Sent|The )/.test(note) ? note : null; })()`;
const one_done = 'window.one_request';
const connected = "document.getElementById('state')?.textContent === 'Connected'";

async function wait_for(driver, expression, limit_ms) {
  const deadline = Date.now() + limit_ms;
  for (;;) {
    const value = await driver.evaluate(expression);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
    await new Promise((resolve) => setTimeout(resolve, poll_ms));
  }
}

// Each engine behind the same few calls: open a link, evaluate an
// expression, choose a file, leave the page, close.
const drivers = {
  async chromium() {
    const { DevtoolsPipe } = require('./devtools_pipe.js');
    const { page_script, serve_script } = require('./page_script.js');
    const script = page_script(phone_js && path.resolve(phone_js), piece_mib);
    const browser = await DevtoolsPipe.launch();
    let opened;
    let stop_serving;
    return {
      async open(link) {
        opened = await browser.open_page();
        if (script) stop_serving = await serve_script(browser, opened.session, script);
        await browser.send('Page.navigate', { url: link }, opened.session);
      },
      async loaded() {
        await stop_serving?.();
        stop_serving = undefined;
      },
      evaluate: (expression) => browser.evaluate(opened.session, expression),
      choose: (file) => browser.pick_file(opened.session, '#pick', file),
      async leave() {
        await browser.send('Target.closeTarget', { targetId: opened.target }).catch(() => {});
      },
      close: () => browser.close(),
    };
  },
  async firefox() {
    const { launch_firefox, phone_page } = require('../tests/browser/phone/firefox.js');
    const browser = await launch_firefox();
    let page;
    return {
      async open(link) {
        page = await phone_page(browser);
        await page.goto(link);
      },
      evaluate: (expression) => page.evaluate(expression),
      choose: async (file) => (await page.$('#pick')).uploadFile(file),
      leave: () => page.close(),
      close: () => browser.close(),
    };
  },
  async webkit() {
    const { start_webkit, stop_webkit } = require('../tests/browser/phone/webkit.js');
    const { By } = require('selenium-webdriver');
    const home = temp_folder('sorvik-bench-webkit-');
    const webkit = await start_webkit({ home: home.folder });
    return {
      open: (link) => webkit.driver.get(link),
      evaluate: (expression) => webkit.driver.executeScript(`return ${expression};`),
      choose: (file) => webkit.driver.findElement(By.id('pick')).sendKeys(file),
      leave: () => webkit.driver.get('about:blank'),
      async close() {
        await stop_webkit(webkit);
        home.remove();
      },
    };
  },
};

async function run_once(driver, folder, file, way) {
  const received = path.join(folder, 'received');
  process.env.SORVIK_HARNESS = harness_launcher(folder);
  const harness = await Harness.start({ folder: received });
  try {
    await driver.open(page_link(harness));
    await wait_for(driver, connected, connect_limit_ms);
    await driver.loaded?.();
    const variant = parse_variant(way);
    if (way === 'one') await driver.evaluate(one_request_script);
    if (variant) await driver.evaluate(variant_page_script(variant));
    // Let the page settle before its idle memory is read.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const idle = browser_rss(harness.child.pid);
    let peak = idle;
    const sampler = setInterval(() => {
      peak = Math.max(peak, browser_rss(harness.child.pid));
    }, sample_ms);
    let idle_samples = 0;
    let link_samples = 0;
    let last_bytes = link_dev ? link_bytes() : 0;
    const link_sampler = link_dev
      ? setInterval(() => {
          const now = link_bytes();
          link_samples += 1;
          if (now - last_bytes < idle_bytes_per_sample) idle_samples += 1;
          last_bytes = now;
        }, link_sample_ms)
      : undefined;
    const cpu_before = cpu_seconds(harness.child.pid);
    const processes_before = cpu_by_process(harness.child.pid);
    const started = process.hrtime.bigint();
    let outcome;
    try {
      await driver.choose(file);
      outcome = await wait_for(driver, way === 'page' ? page_done : variant ? 'window.variant_done' : one_done, upload_limit_ms);
    } finally {
      clearInterval(sampler);
      clearInterval(link_sampler);
    }
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const cpu = cpu_seconds(harness.child.pid) - cpu_before;
    const processes = cpu_used(processes_before, cpu_by_process(harness.child.pid));
    const idle_link = link_samples > 0 ? idle_samples / link_samples : undefined;
    if (!/^(Sent|status 200)/.test(outcome)) throw new Error(`the ${way} upload ended with ${outcome}`);
    const saved = fs.statSync(path.join(received, path.basename(file))).size;
    if (saved !== file_size) throw new Error(`the ${way} upload saved ${saved} bytes`);
    return { way, seconds, idle, peak, cpu, processes, idle_link };
  } finally {
    await driver.leave().catch(() => {});
    await harness.stop();
    fs.rmSync(received, { recursive: true, force: true });
  }
}

// The middle value, or the mean of the two middle ones for an even count.
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function load() {
  return fs.readFileSync('/proc/loadavg', 'latin1').split(' ').slice(0, 3).join(' ');
}

async function bench_engine(engine, folder, file, repeats) {
  const driver = await drivers[engine]();
  const runs = [];
  try {
    // Alternating, each way first in turn, so a slow spell of the machine
    // falls on both ways alike.
    for (let repeat = 0; repeat < repeats; repeat++) {
      const order = repeat % 2 === 0 ? ways : [...ways].reverse();
      for (const way of order) {
        const run = await run_once(driver, folder, file, way);
        runs.push(run);
        console.log(
          `${label} ${engine} ${way}: ${(file_size / mib / run.seconds).toFixed(1)} MiB/s, ` +
            `peak ${(run.peak / mib).toFixed(0)} MiB (idle ${(run.idle / mib).toFixed(0)} MiB), ` +
            `server CPU ${((run.cpu * 1024 * mib) / file_size).toFixed(2)} s/GiB, load ${load()}`,
        );
        console.log(
          `  CPU s: ${run.processes}` +
            (run.idle_link === undefined ? '' : `; link idle ${(100 * run.idle_link).toFixed(0)} % of the time`),
        );
      }
    }
  } finally {
    await driver.close();
  }
  const of = (way) => runs.filter((run) => run.way === way);
  const summary = {};
  for (const way of ways) {
    const mine = of(way);
    if (mine.length === 0) continue;
    summary[way] = {
      speed: file_size / mib / median(mine.map((run) => run.seconds)),
      growth: Math.max(...mine.map((run) => run.peak - run.idle)) / mib,
      idle: median(mine.map((run) => run.idle)) / mib,
      cpu: (median(mine.map((run) => run.cpu)) * 1024 * mib) / file_size,
    };
  }
  const page_name = `${phone_js ? path.basename(phone_js) : 'served page'}${piece_mib ? `, ${piece_mib} MiB pieces` : ''}`;
  for (const way of ways) {
    if (way === 'page' || way === 'one') continue;
    const mine = summary[way];
    console.log(
      `SUMMARY ${label} ${engine} variant ${way} (${file_size / mib} MiB, ${repeats} runs): ` +
        `${mine.speed.toFixed(1)} MiB/s` +
        (summary.one ? `, ratio ${(mine.speed / summary.one.speed).toFixed(2)}` : '') +
        `, peak above idle +${mine.growth.toFixed(0)} MiB, server CPU ${mine.cpu.toFixed(2)} s/GiB`,
    );
  }
  if (!summary.page) return;
  if (!summary.one) {
    console.log(
      `SUMMARY ${label} ${engine} ${page_name} (${file_size / mib} MiB, ${repeats} runs, load ${load()}): ` +
        `page ${summary.page.speed.toFixed(1)} MiB/s, peak above idle +${summary.page.growth.toFixed(0)} MiB ` +
        `(idle ${summary.page.idle.toFixed(0)} MiB), server CPU ${summary.page.cpu.toFixed(2)} s/GiB`,
    );
    return;
  }
  console.log(
    `SUMMARY ${label} ${engine} ${page_name} (${file_size / mib} MiB, ${repeats} runs each, load ${load()}): ` +
      `page ${summary.page.speed.toFixed(1)} MiB/s, one request ${summary.one.speed.toFixed(1)} MiB/s, ` +
      `ratio ${(summary.page.speed / summary.one.speed).toFixed(2)}; ` +
      `peak above idle: page +${summary.page.growth.toFixed(0)} MiB, one request +${summary.one.growth.toFixed(0)} MiB ` +
      `(idle ${summary.page.idle.toFixed(0)} MiB); ` +
      `server CPU page ${summary.page.cpu.toFixed(2)} s/GiB, one request ${summary.one.cpu.toFixed(2)} s/GiB`,
  );
}

async function main() {
  if (!process.argv[2]) {
    console.error('usage: node bench/link_page_bench.js HARNESS [ENGINES] [REPEATS]');
    process.exit(2);
  }
  const engines = (process.argv[3] ?? 'chromium,firefox,webkit').split(',');
  for (const engine of engines) if (!drivers[engine]) throw new Error(`unknown engine ${engine}`);
  const repeats = Number(process.argv[4] ?? 3);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvik-link-bench-'));
  // Readable by the harness, which may run as another user in its namespace.
  fs.chmodSync(folder, 0o755);
  try {
    const file = path.join(folder, 'big.bin');
    // Real bytes, not a sparse file, so reading them costs what a video's would.
    const block = Buffer.alloc(16 * mib);
    for (let index = 0; index < block.length; index += 4) block.writeUInt32LE((index * 2654435761) >>> 0, index);
    const handle = fs.openSync(file, 'w');
    for (let written = 0; written < file_size; written += block.length) fs.writeSync(handle, block);
    fs.closeSync(handle);
    for (const engine of engines) await bench_engine(engine, folder, file, repeats);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
