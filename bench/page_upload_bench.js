#!/usr/bin/env node
// A 1 GiB upload through the phone page in headless Chromium, against
// sorvik_server_harness on 127.0.0.1: the time from choosing the file to
// "Sent", and the browser's peak memory (the summed resident size of every
// Chromium process, sampled once a second).
//
// Usage: node bench/page_upload_bench.js HARNESS [PHONE_JS] [REPEATS]
// With PHONE_JS, the page runs that script in place of the one the harness
// serves, so an older page can be measured against today's server.
// Every process started here is stopped by its PID; the temporary folder is
// removed at the end.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

// SORVIK_BENCH_MIB picks another size, for a quick look.
const file_size = Number(process.env.SORVIK_BENCH_MIB ?? 1024) * 1024 * 1024;
const sample_ms = 1000;
const upload_limit_ms = 10 * 60 * 1000;
const page_size = 4096;

process.env.SORVIK_HARNESS = path.resolve(process.argv[2] ?? '');
const { Harness } = require('../tests/browser/phone/harness.js');
const { launchChromium, phoneContext } = require('../tests/browser/support/chromium.js');

// The resident bytes of the Chromium processes below `pid` (this script's
// children are the browser and the harness; only the browser counts).
function tree_rss(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  let bytes = 0;
  const pending = (children.get(pid) ?? []).filter((child) => {
    try {
      return fs.readFileSync(`/proc/${child}/comm`, 'latin1').startsWith('chrom');
    } catch {
      return false;
    }
  });
  while (pending.length > 0) {
    const next = pending.pop();
    try {
      const pages = Number(fs.readFileSync(`/proc/${next}/statm`, 'latin1').split(' ')[1]);
      bytes += pages * page_size;
    } catch {
      // Gone meanwhile.
    }
    pending.push(...(children.get(next) ?? []));
  }
  return bytes;
}

async function run_once(browser, browser_pid, folder, file, phone_js) {
  const received = path.join(folder, 'received');
  const harness = await Harness.start({ folder: received });
  const context = await phoneContext(browser);
  try {
    const page = await context.newPage();
    if (phone_js) {
      const script = fs.readFileSync(phone_js);
      await page.route('**/phone.js', (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: script }),
      );
    }
    await page.goto(harness.link);
    await page.waitForFunction(() => document.getElementById('state').textContent === 'Connected');
    // While a route is set, the browser hands every request body to the
    // automation first, which slows uploads to a crawl.
    await page.unrouteAll();
    let peak = tree_rss(browser_pid);
    const idle = peak;
    const sampler = setInterval(() => {
      peak = Math.max(peak, tree_rss(browser_pid));
    }, sample_ms);
    const started = process.hrtime.bigint();
    await page.setInputFiles('#pick', file);
    await page.waitForFunction(
      () => /^(Sent|The )/.test(document.querySelector('#sending li small')?.textContent ?? ''),
      undefined,
      { timeout: upload_limit_ms, polling: 20 },
    );
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    clearInterval(sampler);
    const note = await page.$eval('#sending li small', (node) => node.textContent);
    if (!note.startsWith('Sent')) throw new Error(`the upload ended with ${note}`);
    return { seconds, peak, idle };
  } finally {
    await context.close();
    await harness.stop();
    fs.rmSync(received, { recursive: true, force: true });
  }
}

async function main() {
  if (!process.argv[2]) {
    console.error('usage: node bench/page_upload_bench.js HARNESS [PHONE_JS] [REPEATS]');
    process.exit(2);
  }
  const phone_js = process.argv[3] ? path.resolve(process.argv[3]) : undefined;
  const repeats = Number(process.argv[4] ?? 3);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvik-page-bench-'));
  const file = path.join(folder, 'big.bin');
  // Real bytes, not a sparse file, so reading them costs what a photo's would.
  const block = Buffer.alloc(16 * 1024 * 1024);
  for (let index = 0; index < block.length; index += 4) block.writeUInt32LE((index * 2654435761) >>> 0, index);
  const handle = fs.openSync(file, 'w');
  for (let written = 0; written < file_size; written += block.length) fs.writeSync(handle, block);
  fs.closeSync(handle);
  const browser = await launchChromium();
  try {
    const pid = process.pid;
    const runs = [];
    for (let repeat = 0; repeat < repeats; repeat++) runs.push(await run_once(browser, pid, folder, file, phone_js));
    const mib = 1024 * 1024;
    for (const run of runs) {
      console.log(
        `run: ${run.seconds.toFixed(2)} s, ${(file_size / mib / run.seconds).toFixed(0)} MiB/s, ` +
          `peak ${(run.peak / mib).toFixed(0)} MiB (idle ${(run.idle / mib).toFixed(0)} MiB)`,
      );
    }
    const sorted = [...runs].sort((a, b) => a.seconds - b.seconds);
    const median = sorted[Math.floor(sorted.length / 2)];
    const peak = Math.max(...runs.map((run) => run.peak));
    console.log(
      `page upload of ${file_size / mib} MiB (${phone_js ? path.basename(phone_js) : 'served page'}): median ` +
        `${(file_size / mib / median.seconds).toFixed(0)} MiB/s, browser peak ${(peak / mib).toFixed(0)} MiB`,
    );
  } finally {
    await browser.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
