// Runs inside the test's network namespace and plays a phone sending things
// to 127.0.0.1: a folder of small files (four uploads at a time, as the
// phone page sends them), loose files, or one text. Prints one JSON line:
// { saved, failed }. Every request is bounded in time; the run in count.
// Usage: arrivals_client.js <link under 127.0.0.1> folder <name> <count>
//        arrivals_client.js <link> files <name>...
//        arrivals_client.js <link> text <text>
'use strict';

const http = require('node:http');

const REQUEST_TIMEOUT_MS = 10000;
const AT_ONCE = 4;
const MAX_FILES = 5000;

const [link, mode, ...rest] = process.argv.slice(2);

function post(target, body) {
  return new Promise((resolve) => {
    const request = http.request(
      new URL(target, link),
      { method: 'POST', headers: { 'Content-Length': String(body.length) }, timeout: REQUEST_TIMEOUT_MS },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode === 200));
      },
    );
    request.on('timeout', () => request.destroy(new Error('no answer in time')));
    request.on('error', () => resolve(false));
    request.end(body);
  });
}

function uploads() {
  if (mode === 'folder') {
    const [folder, count] = rest;
    const total = Math.min(Number(count), MAX_FILES);
    return Array.from({ length: total }, (_, index) => {
      const name = `photo ${String(index).padStart(4, '0')}.jpg`;
      return `upload?name=${encodeURIComponent(name)}&folder=${encodeURIComponent(folder)}`;
    });
  }
  if (mode === 'files') return rest.slice(0, MAX_FILES).map((name) => `upload?name=${encodeURIComponent(name)}`);
  return [];
}

async function main() {
  const result = { saved: 0, failed: 0 };
  const count = (ok) => (ok ? (result.saved += 1) : (result.failed += 1));
  if (mode === 'text') {
    count(await post('text', Buffer.from(rest[0], 'utf8')));
  } else {
    const queue = uploads();
    let next = 0;
    const worker = async () => {
      while (next < queue.length) {
        const target = queue[next++];
        count(await post(target, Buffer.from(`bytes of ${target}`)));
      }
    };
    await Promise.all(Array.from({ length: AT_ONCE }, worker));
  }
  console.log(JSON.stringify(result));
}

main();
