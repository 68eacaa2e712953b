#!/usr/bin/env node
// A 1 GiB upload through the phone page in headless Chromium, against
// sorvik_server_harness on 127.0.0.1: the time from choosing the file to
// "Sent", and the browser's peak memory (the summed resident size of every
// Chromium process, sampled once a second).
//
// Usage: node bench/page_upload_bench.js HARNESS [PHONE_JS] [REPEATS]
// With PHONE_JS, the page runs that script in place of the one the harness
// serves, so an older page can be measured against today's server.
// SORVIK_BENCH_MIB picks another size; SORVIK_BENCH_PIECE_MIB another piece
// size for the page (for every kind of body); SORVIK_BENCH_TRACKING=1 switches on the browser's request
// tracking, as automation libraries do, to show what it costs.
// The browser is driven over its DevTools pipe (bench/devtools_pipe.js).
// Every process started here is stopped by its PID; the temporary folder is
// removed at the end.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// SORVIK_BENCH_MIB picks another size, for a quick look.
const file_size = Number(process.env.SORVIK_BENCH_MIB ?? 1024) * 1024 * 1024;
const piece_mib = process.env.SORVIK_BENCH_PIECE_MIB;
const tracking = process.env.SORVIK_BENCH_TRACKING === '1';
const sample_ms = 1000;
const connect_limit_ms = 20000;
const upload_limit_ms = 15 * 60 * 1000;
const page_size = 4096;

process.env.SORVIK_HARNESS = path.resolve(process.argv[2] ?? '');
const { Harness } = require('../tests/browser/phone/harness.js');
const { DevtoolsPipe } = require('./devtools_pipe.js');
const { page_script, serve_script } = require('./page_script.js');
const { process_tree } = require('./process_tree.js');

// The resident bytes of the Chromium processes below `pid` (this script's
// children are the browser and the harness; only the browser counts).
function tree_rss(pid) {
  const children = process_tree();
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

async function run_once(browser, folder, file, script) {
  const received = path.join(folder, 'received');
  const harness = await Harness.start({ folder: received });
  const { target, session } = await browser.open_page();
  try {
    const stop_serving = script ? await serve_script(browser, session, script) : undefined;
    await browser.send('Page.navigate', { url: harness.link }, session);
    await browser.wait_for(session, "document.getElementById('state')?.textContent === 'Connected'", connect_limit_ms);
    if (stop_serving) await stop_serving();
    if (tracking) await browser.send('Network.enable', {}, session);
    let peak = tree_rss(process.pid);
    const idle = peak;
    const sampler = setInterval(() => {
      peak = Math.max(peak, tree_rss(process.pid));
    }, sample_ms);
    const started = process.hrtime.bigint();
    const devtools_before = browser.received_bytes;
    let note;
    try {
      await browser.pick_file(session, '#pick', file);
      note = await browser.wait_for(
        session,
        "(() => { const note = document.querySelector('#sending li small')?.textContent ?? '';" +
          ' return /^(Sent|The )/.test(note) ? note : null; })()',
        upload_limit_ms,
        50,
      );
    } finally {
      clearInterval(sampler);
    }
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    if (!note.startsWith('Sent')) throw new Error(`the upload ended with ${note}`);
    return { seconds, peak, idle, devtools: browser.received_bytes - devtools_before };
  } finally {
    await browser.send('Target.closeTarget', { targetId: target }).catch(() => {});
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
  const script = page_script(phone_js, piece_mib);
  const browser = await DevtoolsPipe.launch();
  try {
    const runs = [];
    for (let repeat = 0; repeat < repeats; repeat++) runs.push(await run_once(browser, folder, file, script));
    const mib = 1024 * 1024;
    for (const run of runs) {
      console.log(
        `run: ${run.seconds.toFixed(2)} s, ${(file_size / mib / run.seconds).toFixed(0)} MiB/s, ` +
          `peak ${(run.peak / mib).toFixed(0)} MiB (idle ${(run.idle / mib).toFixed(0)} MiB), ` +
          `DevTools traffic ${(run.devtools / mib).toFixed(1)} MiB`,
      );
    }
    const sorted = [...runs].sort((a, b) => a.seconds - b.seconds);
    const median = sorted[Math.floor(sorted.length / 2)];
    const peak = Math.max(...runs.map((run) => run.peak));
    console.log(
      `page upload of ${file_size / mib} MiB (${phone_js ? path.basename(phone_js) : 'served page'}` +
        `${piece_mib ? `, ${piece_mib} MiB pieces` : ''}${tracking ? ', request tracking on' : ''}): median ` +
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
