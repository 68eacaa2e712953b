// Runs inside the test's network namespace and plays a phone on a slow
// network: one HTTP request to the loopback address whose body goes out, or
// whose answer is read, a chunk at a time with a pause after each. Then one
// JSON line on stdout: the status, the body (an upload's answer) or the
// byte count (a download's).
// Usage: paced_client.js '<JSON>' with
//   { url, method: "GET"|"POST", size (bytes to send), chunk, pauseMs,
//     localAddress (optional), userAgent (optional) }
// Bounded: at most 2000 chunks and 60 s in all.
'use strict';

const http = require('node:http');

const MAX_CHUNKS = 2000;
const OVERALL_TIMEOUT_MS = 60000;

const options = JSON.parse(process.argv[2]);
const { url, method, size = 0, chunk = 65536, pauseMs = 100, localAddress, userAgent } = options;
const headers = {};
if (method === 'POST') headers['Content-Length'] = String(size);
if (userAgent !== undefined) headers['User-Agent'] = userAgent;

const overall = setTimeout(() => {
  console.log(JSON.stringify({ status: null, error: 'out of time' }));
  process.exit(1);
}, OVERALL_TIMEOUT_MS);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const request = http.request(url, { method, headers, localAddress }, (response) => {
  const chunks = [];
  let bytes = 0;
  let reads = 0;
  response.on('data', (data) => {
    bytes += data.length;
    if (method === 'POST') chunks.push(data);
    // A download is read slowly: the stream is paused after each chunk.
    if (method === 'GET' && reads < MAX_CHUNKS) {
      reads += 1;
      response.pause();
      setTimeout(() => response.resume(), pauseMs);
    }
  });
  response.on('end', () => {
    clearTimeout(overall);
    console.log(
      JSON.stringify({ status: response.statusCode, body: Buffer.concat(chunks).toString('utf8'), bytes }),
    );
  });
});
request.on('error', (error) => {
  clearTimeout(overall);
  console.log(JSON.stringify({ status: null, error: error.message }));
});

(async () => {
  if (method !== 'POST') {
    request.end();
    return;
  }
  let sent = 0;
  for (let count = 0; sent < size && count < MAX_CHUNKS; count += 1) {
    const part = Buffer.alloc(Math.min(chunk, size - sent), count % 251);
    request.write(part);
    sent += part.length;
    if (sent < size) await sleep(pauseMs);
  }
  request.end();
})();
