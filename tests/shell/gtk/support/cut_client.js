// Runs inside the test's network namespace and plays a phone whose Wi-Fi
// drops in the middle of a piece: it announces `length` bytes of the file from
// `offset` on, sends only the first `sent` of them, waits until they have left
// and closes the connection. Prints one JSON line with the bytes sent.
// Usage: cut_client.js <url> <file> <offset> <length> <sent>
'use strict';

const fs = require('node:fs');
const net = require('node:net');

const CLIENT_TIMEOUT_MS = 10000;

const [url, file, offset, length, sent] = process.argv.slice(2);
const target = new URL(url);
const bytes = fs.readFileSync(file).subarray(Number(offset), Number(offset) + Number(sent));
const head =
  `POST ${target.pathname}${target.search} HTTP/1.1\r\nHost: ${target.host}\r\n` +
  `Content-Length: ${Number(length)}\r\n\r\n`;

const socket = net.connect(Number(target.port), target.hostname);
socket.setTimeout(CLIENT_TIMEOUT_MS, () => socket.destroy(new Error('no progress in time')));
socket.on('connect', () => {
  socket.write(head);
  socket.write(bytes, () => {
    socket.end();
    console.log(JSON.stringify({ sent: bytes.length }));
  });
});
socket.on('data', () => {}); // an answer, if any, is not what this client is for
socket.on('error', (error) => console.log(JSON.stringify({ error: error.message })));
