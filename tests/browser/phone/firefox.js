// Drives Firefox (Gecko, the engine of Firefox for Android) through WebDriver
// BiDi with Debian's firefox-esr, in a phone-sized, touch-enabled view.
'use strict';
const puppeteer = require('puppeteer-core');

const firefox = '/usr/bin/firefox-esr';
const launch_timeout_ms = 60000;
const phone_view = { width: 393, height: 851, isMobile: true, hasTouch: true, deviceScaleFactor: 2.75 };

function launch_firefox() {
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: firefox,
    headless: true,
    protocol: 'webDriverBiDi',
    timeout: launch_timeout_ms,
  });
}

async function phone_page(browser) {
  const page = await browser.newPage();
  await page.setViewport(phone_view);
  return page;
}

module.exports = { launch_firefox, phone_page };
