// Launches Debian's Chromium for the browser suites. The flags keep it from
// reaching for the network at start-up, which this machine refuses.
'use strict';
const { chromium, devices } = require('playwright-core');

const launchOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

// `extraArgs` are added to the usual flags.
function launchChromium(extraArgs = []) {
  return chromium.launch({ ...launchOptions, args: [...launchOptions.args, ...extraArgs] });
}

// A phone-sized context that accepts downloads.
function phoneContext(browser, options = {}) {
  return browser.newContext({ ...devices['Pixel 5'], acceptDownloads: true, ...options });
}

module.exports = { launchChromium, phoneContext, devices, launchOptions };
