'use strict';
// The web console's page in a real browser (Debian's chromium, driven by puppeteer-core) against
// the real player on an X display, with the repository's artnet-send as the desk.
// Usage: node browser_test.js PLAYER SENDER. Exits 0 when every step held.

const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('../../peers/node_modules/puppeteer-core');

const [PLAYER, SENDER] = process.argv.slice(2);
const PASSWORD = 'front-of-house-7';
const GREEN = [0x20, 0xc0, 0x40];
const BLUE = [0x20, 0x40, 0xc0];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function WaitFor(condition, timeoutMs = 30000, stepMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value || Date.now() > deadline) return value;
    await sleep(stepMs);
  }
}

function FreePort(udp = false) {
  if (udp) {
    const r = spawnSync('python3', ['-c',
      'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("0.0.0.0",0));print(s.getsockname()[1])']);
    return Number(String(r.stdout).trim());
  }
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '0.0.0.0', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function Clip(file, [r, g, b]) {
  const hex = `0x${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `color=c=${hex}:s=320x240:r=25:d=6`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', file]);
}

function Near(a, b, tolerance = 45) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

// The mean colour of a square at the centre of the screen, read with ImageMagick.
function ScreenCentre() {
  const out = execFileSync('import', ['-silent', '-window', 'root', '-gravity', 'center', '-crop',
    '40x40+0+0', '-resize', '1x1!', '-depth', '8', 'txt:-']).toString();
  const m = out.match(/\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])].map(Math.round) : [0, 0, 0];
}

const steps = [];
async function Step(name, body) {
  const started = Date.now();
  try {
    await body();
    steps.push(`ok   ${name} (${Date.now() - started} ms)`);
    console.log(steps[steps.length - 1]);
  } catch (e) {
    console.log(`FAIL ${name}: ${e.stack || e}`);
    throw e;
  }
}

async function Main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kt-web-browser-'));
  const media = path.join(dir, 'videos');
  fs.mkdirSync(media);
  const webPort = await FreePort();
  const dmxPort = FreePort(true);
  fs.writeFileSync(path.join(dir, 'kt.ini'),
    `[an]\nbind=0.0.0.0\nport=${dmxPort}\nuniverse=0\nchannel=1\n` +
    `[web]\nenabled=1\nport=${webPort}\npassword=${PASSWORD}\nmaxuploadmb=1\n`);
  Clip(path.join(media, '1.mp4'), GREEN);
  const blue = path.join(dir, 'blue.mp4');
  Clip(blue, BLUE);
  const notes = path.join(dir, 'notes.mp4');
  fs.writeFileSync(notes, 'Cue list, act one: not a video. '.repeat(20));
  const big = path.join(dir, 'big.mp4');
  fs.writeFileSync(big, Buffer.concat([fs.readFileSync(blue), Buffer.alloc(2 << 20, 7)]));
  const outside = path.join(dir, 'precious.mp4');
  fs.copyFileSync(blue, outside);

  const log = fs.openSync(path.join(dir, 'player.log'), 'w');
  const player = spawn(PLAYER, ['--media-dir', `${media}/`, '--settings', path.join(dir, 'kt.ini')],
    { stdio: ['ignore', log, log] });
  let desk = null;
  // A desk sending the same values continuously, as a real one does.
  const Desk = (values, channel = 1) => {
    if (desk) desk.kill();
    desk = spawn(SENDER, ['--port', String(dmxPort), '--quiet', '--rate', '25', '--count',
      '100000', '--channel', String(channel), ...values.map(String)], { stdio: 'ignore' });
  };
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new'],
  });
  const Leftovers = () => fs.readdirSync(media).filter((n) => n.startsWith('.')).sort();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 412, height: 915 });  // a phone
    const url = `http://127.0.0.1:${webPort}/`;
    await WaitFor(async () => {
      try { return (await fetch(`${url}api/session`)).ok; } catch (e) { return false; }
    });
    const Text = (id) => page.$eval(`#${id}`, (el) => el.textContent);

    await Step('a wrong password is refused, and the right one must then wait', async () => {
      await page.goto(url);
      await page.waitForSelector('#password', { visible: true });
      await page.type('#password', 'not-the-password');
      await page.click('#login');
      await page.waitForFunction(() => document.querySelector('#login-message').textContent !== '');
      assert.equal(await Text('login-message'), 'Wrong password.');
      // A second failure once the first wait is over: the next wait (2 s) leaves room for a
      // slow machine between the two clicks below.
      await sleep(1100);
      await page.$eval('#login-message', (el) => { el.textContent = ''; });
      await page.click('#login');
      await page.waitForFunction(() => document.querySelector('#login-message').textContent !== '');
      assert.equal(await Text('login-message'), 'Wrong password.');
      await page.$eval('#password', (el, p) => { el.value = p; }, PASSWORD);
      await page.click('#login');
      await page.waitForFunction(() => /try again/.test(document.querySelector('#login-message').textContent));
    });

    await Step('log in', async () => {
      await sleep(2100);
      await page.click('#login');
      await page.waitForSelector('#main-view', { visible: true });
      assert.equal(fs.readFileSync(path.join(dir, 'kt.ini'), 'utf8').includes(PASSWORD), false);
    });

    await Step('the status follows a cue from the desk within a second', async () => {
      const sent = Date.now();
      Desk([1, 0, 0, 255, 0, 0, 200]);
      await page.waitForFunction(() => document.querySelector('#video').textContent === '1' &&
        document.querySelector('#state').textContent === 'playing', { timeout: 10000 });
      const elapsed = Date.now() - sent;
      assert.ok(elapsed < 1000, `the page showed the cue after ${elapsed} ms`);
      assert.match(await Text('input'), /Art-Net from 127\.0\.0\.1/);
      assert.doesNotMatch(await Text('input'), /priority/);
      assert.match(await Text('fps'), /shown, [0-9.]+ dropped per second/);
    });

    await Step("the clip's position moves on and the page does not move with it", async () => {
      const Layout = () => page.evaluate(() => {
        const box = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
        return { text: document.querySelector('#position').textContent, boxes: [box('#position'), box('#preview-form button'), box('#upload-button')] };
      });
      await page.waitForFunction(() => /^\d+:\d\d\.\d \/ \d+:\d\d\.\d$/.test(document.querySelector('#position').textContent));
      const before = await Layout();
      const after = await WaitFor(async () => {
        const now = await Layout();
        return now.text !== before.text && now;
      }, 10000);
      assert.ok(after, `the position stayed at ${before.text}`);
      assert.deepEqual(after.boxes, before.boxes, `${before.text} -> ${after.text}`);
    });

    await Step("the thumbnail shows the clip's colour", async () => {
      const colour = await WaitFor(async () => {
        const c = await page.evaluate(async () => {
          const img = document.querySelector('#thumb');
          if (!img.src.startsWith('data:')) return null;
          await img.decode();
          const canvas = document.createElement('canvas');
          canvas.width = img.naturalWidth;
          canvas.height = img.naturalHeight;
          const ctx = canvas.getContext('2d');
          ctx.drawImage(img, 0, 0);
          const d = ctx.getImageData(canvas.width / 2 - 5, canvas.height / 2 - 5, 10, 10).data;
          const sum = [0, 0, 0];
          for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; ++k) sum[k] += d[i + k];
          return sum.map((v) => Math.round(v / (d.length / 4)));
        });
        return c && Near(c, GREEN) ? c : null;
      }, 15000);
      assert.ok(colour, 'the thumbnail never showed the green clip');
    });

    await Step("the media list shows a thumbnail of each clip in the clip's colour", async () => {
      const colour = await WaitFor(async () => page.evaluate(async () => {
        const row = [...document.querySelectorAll('#media tbody tr')]
          .find((tr) => [...tr.cells].some((td) => td.textContent === '1.mp4'));
        const img = row && row.querySelector('img.media-thumb');
        if (!img || !img.complete || !img.naturalWidth) return null;
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const d = ctx.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
        return [d[0], d[1], d[2]];
      }), 90000, 200);  // ffmpeg runs at a low priority: slow on a busy machine
      assert.ok(colour && Near(colour, GREEN), `the thumbnail of 1.mp4 is ${colour}`);
    });

    await Step('upload a clip with the progress bar reaching 100 %, cue it, see it', async () => {
      const percents = [];
      await page.exposeFunction('ktNote', (p) => percents.push(p));
      await page.evaluate(() => {
        new MutationObserver(() => window.ktNote(document.querySelector('#upload-percent').textContent))
          .observe(document.querySelector('#upload-percent'), { childList: true, characterData: true, subtree: true });
      });
      await page.$eval('#upload-number', (el) => { el.value = '3'; });
      const input = await page.$('#upload-file');
      await input.uploadFile(blue);
      await page.click('#upload-button');
      await page.waitForFunction(() => /uploaded/.test(document.querySelector('#upload-message').textContent));
      assert.equal(await Text('upload-percent'), '100 %');
      assert.ok(percents.includes('100 %'), percents.join(' '));
      assert.deepEqual(fs.readFileSync(path.join(media, '3.mp4')), fs.readFileSync(blue));
      await page.waitForFunction(() => [...document.querySelectorAll('#media td')].some((td) => td.textContent === '3.mp4'));
      Desk([3, 0, 0, 255, 0, 0, 200]);
      assert.ok(await WaitFor(() => Near(ScreenCentre(), BLUE), 30000),
        `the screen never showed the uploaded clip: ${ScreenCentre()}`);
    });

    await Step('change the start channel and see the player act on it', async () => {
      await page.$eval('#settings-channel', (el) => { el.value = '20'; });
      await page.click('#settings-apply');
      await page.waitForFunction(() => document.querySelector('#settings-message').textContent !== '');
      assert.equal(await Text('settings-message'), 'Applied.');
      assert.match(fs.readFileSync(path.join(dir, 'kt.ini'), 'utf8'), /channel=20/);
      Desk([1, 0, 0, 255, 0, 0, 200], 20);
      assert.ok(await WaitFor(() => Near(ScreenCentre(), GREEN), 30000),
        `the player never followed channel 20: ${ScreenCentre()}`);
      await page.$eval('#settings-channel', (el) => { el.value = '600'; });
      await page.click('#settings-apply');
      await page.waitForFunction(() => /Channel: enter a whole number from 1 to 505/.test(
        document.querySelector('#settings-message').textContent));
    });

    await Step('a change without the CSRF token is refused', async () => {
      const answer = await page.evaluate(async () => {
        const res = await fetch('/api/settings', {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ channel: 7 }),
        });
        return { status: res.status, body: await res.json() };
      });
      assert.equal(answer.status, 403);
      assert.match(answer.body.error, /refused/);
      assert.match(fs.readFileSync(path.join(dir, 'kt.ini'), 'utf8'), /channel=20/);
    });

    await Step('bad uploads are refused with a clear message and leave nothing', async () => {
      fs.symlinkSync(outside, path.join(media, '9.mp4'));
      const before = fs.readdirSync(media).sort();
      const Try = async (name, file) => page.evaluate(async (n, bytes) => {
        const blob = new Blob([new Uint8Array(bytes)]);
        return (await window.ktUpload(n, blob)).text;
      }, name, [...fs.readFileSync(file)]);
      const cases = [
        ['../x.mp4', blue, /must not contain a folder/],
        ['9.mp4', blue, /symbolic link/],
        ['5.mp4', notes, /not a video or picture/],
      ];
      for (const [name, file, expected] of cases) {
        const text = await Try(name, file);
        assert.match(text, expected, name);
        assert.match(await Text('upload-message'), expected);
      }
      // Over the limit: the page says so before sending; the player refuses it too.
      await page.$eval('#upload-number', (el) => { el.value = '6'; });
      await (await page.$('#upload-file')).uploadFile(big);
      await page.click('#upload-button');
      assert.match(await Text('upload-message'), /6\.mp4 is 2 MB: the upload limit is 1 MB\./);
      assert.match(await Try('6.mp4', big), /6\.mp4 is 2 MB: the upload limit is 1 MB\./);
      assert.deepEqual(fs.readFileSync(outside), fs.readFileSync(blue));
      assert.deepEqual(fs.readdirSync(media).sort(), before);
      fs.unlinkSync(path.join(media, '9.mp4'));
    });

    await Step('an upload cut off half way is refused and leaves nothing', async () => {
      const cdp = await page.target().createCDPSession();
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 150 * 1024,
      });
      const bytes = [...fs.readFileSync(blue), ...new Uint8Array(900 * 1024 - fs.statSync(blue).size)];
      const result = page.evaluate(async (b) => (await window.ktUpload('14.mp4', new Blob([new Uint8Array(b)]))).text, bytes);
      await page.waitForFunction(() => document.querySelector('#upload-progress').value >= 40, { timeout: 30000 });
      await page.evaluate(() => window.ktCancelUpload());
      assert.match(await result, /cancelled: nothing was kept/);
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
      });
      assert.ok(await WaitFor(() => Leftovers().length === 0, 45000), Leftovers().join(' '));
      assert.equal(fs.existsSync(path.join(media, '14.mp4')), false);
    });
  } finally {
    if (desk) desk.kill();
    await browser.close();
    player.kill('SIGTERM');
    await WaitFor(() => player.exitCode !== null || player.signalCode !== null, 20000);
    if (process.exitCode) console.log(fs.readFileSync(path.join(dir, 'player.log'), 'utf8'));
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

Main().then(() => console.log(`${steps.length} steps held`), (e) => {
  console.error(e);
  process.exitCode = 1;
});
