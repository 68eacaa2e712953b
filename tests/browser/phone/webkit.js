// Drives WebKit (the engine family of iOS Safari) through WebKitWebDriver and
// MiniBrowser on a private Xvfb display. Each session gets its own display,
// driver and HOME, and everything is stopped by pid.
'use strict';
const { spawn } = require('node:child_process');
const net = require('node:net');
const { Builder } = require('selenium-webdriver');

const mini_browser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const start_timeout_ms = 30000;

function with_timeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Xvfb picks a free display itself and writes its number to fd 3.
function start_display() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    xvfb.once('error', reject);
  });
  return { process: xvfb, display: with_timeout(display, start_timeout_ms, 'starting Xvfb') };
}

function free_port() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function wait_for_port(port, deadline_ms) {
  const deadline = Date.now() + deadline_ms;
  for (;;) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not listen on ${port}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function stop_process(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  return exited.finally(() => clearTimeout(timer));
}

// Starts a display, a driver and one MiniBrowser session. `home` is the
// browser's HOME, where it saves downloads.
async function start_webkit({ home }) {
  const started = {};
  try {
    const display = start_display();
    started.xvfb = display.process;
    const port = await free_port();
    started.driver_process = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: {
        ...process.env,
        DISPLAY: await display.display,
        HOME: home,
        XDG_CONFIG_HOME: `${home}/.config`,
        XDG_DATA_HOME: `${home}/.local/share`,
        XDG_CACHE_HOME: `${home}/.cache`,
        XDG_DOWNLOAD_DIR: `${home}/Downloads`,
        GSETTINGS_BACKEND: 'memory',
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: ['ignore', 'ignore', 'ignore'],
    });
    await wait_for_port(port, start_timeout_ms);
    const builder = new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: mini_browser, args: ['--automation'] },
    });
    started.driver = await with_timeout(builder.build(), start_timeout_ms, 'creating a WebKit session');
  } catch (error) {
    await stop_webkit(started);
    throw error;
  }
  return started;
}

async function stop_webkit(started) {
  if (started.driver) {
    await with_timeout(started.driver.quit(), 10000, 'ending the WebKit session').catch(() => {});
  }
  await stop_process(started.driver_process);
  await stop_process(started.xvfb);
}

module.exports = { start_webkit, stop_webkit };
