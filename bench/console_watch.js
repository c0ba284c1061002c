'use strict';
// The browser of bench row 17: Debian's chromium, headless, logged in to a player's web console
// and watching its live status and thumbnail until stdin closes; then prints "thumbnails N".
// Usage: node console_watch.js PORT PASSWORD

const puppeteer = require('../tests/peers/node_modules/puppeteer-core');

const [port, password] = process.argv.slice(2);

async function Main() {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
    // At the lowest priority on a busy machine, starting may take a while.
    timeout: 180000,
    protocolTimeout: 180000,
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(120000);
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForSelector('#password', { visible: true });
    await page.type('#password', password);
    await page.click('#login');
    await page.waitForSelector('#main-view', { visible: true });
    await page.evaluate(() => {
      window.ktThumbnails = 0;
      new MutationObserver(() => { window.ktThumbnails += 1; })
        .observe(document.querySelector('#thumb'), { attributes: true, attributeFilter: ['src'] });
    });
    await page.waitForFunction(() => window.ktThumbnails > 0, { timeout: 120000 });
    console.log('watching');
    await new Promise((resolve) => {
      process.stdin.on('end', resolve);
      process.stdin.on('close', resolve);
      process.stdin.resume();
    });
    console.log(`thumbnails ${await page.evaluate(() => window.ktThumbnails)}`);
  } finally {
    await browser.close();
  }
}

Main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
