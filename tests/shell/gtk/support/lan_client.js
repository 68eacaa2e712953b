// Runs inside the test's network namespace and plays the phone: one HTTP
// request to the loopback address, then one JSON line on stdout with the
// status and the body. Usage: lan_client.js GET|POST <url> [file to send].
// A sent file goes as the whole body with its Content-Length.
'use strict';

const fs = require('node:fs');
const http = require('node:http');

const REQUEST_TIMEOUT_MS = 10000;

const [method, url, bodyFile] = process.argv.slice(2);
const body = bodyFile === undefined ? null : fs.readFileSync(bodyFile);
const headers = body === null ? {} : { 'Content-Length': String(body.length) };

const request = http.request(url, { method, headers, timeout: REQUEST_TIMEOUT_MS }, (response) => {
  const chunks = [];
  response.on('data', (chunk) => chunks.push(chunk));
  response.on('end', () => {
    console.log(JSON.stringify({ status: response.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
  });
});
request.on('timeout', () => request.destroy(new Error('no answer in time')));
request.on('error', (error) => {
  console.log(JSON.stringify({ status: null, error: error.message }));
});
request.end(body ?? undefined);
