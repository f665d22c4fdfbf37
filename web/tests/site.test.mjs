// SPDX-License-Identifier: MIT
// The page as a vendor's update page, in headless Chromium: a site that
// offers its firmware (firmware.json), checked before a byte is written;
// the page opened once and then with the site out of reach; a new version
// of the site taking the old one's place.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {Browser, hostSlowness, withFakeHid} from './browser.mjs';
import {numbered, SITE} from './engine.mjs';
import {serve} from './serve.mjs';

// One Corvale, granted, as window.testDevice.
const withCorvale = withFakeHid(`(hid, FakeCorvale) => {
  window.testDevice = new FakeCorvale();
  hid.plug(window.testDevice);
}`);

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const SENSOR = numbered(200);
const GATEWAY = numbered(96).map((byte) => byte ^ 0x5a);

// The built site with two firmwares of its own and one whose file is not
// the one its list vouches for.
function vendorSite() {
  const root = mkdtempSync(path.join(tmpdir(), 'corvale-site-'));
  cpSync(SITE, root, {recursive: true});
  mkdirSync(path.join(root, 'firmware'));
  writeFileSync(path.join(root, 'firmware/sensor-1.4.2.bin'), SENSOR);
  writeFileSync(path.join(root, 'firmware/gateway-2.0.0.bin'), GATEWAY);
  writeFileSync(path.join(root, 'firmware/tampered.bin'), SENSOR.map((byte, i) => (i === 7 ? byte ^ 1 : byte)));
  writeFileSync(path.join(root, 'firmware.json'), JSON.stringify({firmware: [
    {name: 'sensor', version: '1.4.2', file: 'firmware/sensor-1.4.2.bin', sha256: sha256(SENSOR)},
    {name: 'gateway', version: '2.0.0', file: 'firmware/gateway-2.0.0.bin', sha256: sha256(GATEWAY)},
    {name: 'tampered', version: '1.4.2', file: 'firmware/tampered.bin', sha256: sha256(SENSOR)},
  ]}));
  return root;
}

const text = (id) => `document.getElementById('${id}').textContent`;
const offered = `[...document.querySelectorAll('#offered-list label')].map((label) => label.textContent.trim())`;
const choose = (name) => `document.querySelector('#offered-list input[value="${name}"]').click()`;
const written = `[...document.querySelectorAll('#log li')].some((item) => item.textContent.startsWith('Firmware written'))`;

let browser;
let root;
before(async () => {
  root = vendorSite();
  const scale = hostSlowness();
  browser = await Browser.start({timeoutMs: 120000 * scale});
  browser.scale = scale;
  await browser.setViewport(900, 1100);
});
after(async () => {
  await browser?.close();
  rmSync(root, {recursive: true, force: true});
});

test('the site offers its firmware: fetched, checked and written byte for byte', async () => {
  const server = await serve(root);
  try {
    await browser.open(server.url, withCorvale);
    await browser.until(`document.body.dataset.offer === 'shown'`, 'the site\'s firmware list');
    assert.deepEqual(await browser.evaluate(offered), ['sensor 1.4.2', 'gateway 2.0.0', 'tampered 1.4.2']);
    assert.equal(await browser.evaluate(`document.getElementById('offer-error').hidden`), true);
    assert.equal(await browser.evaluate(`document.getElementById('offer-kept').hidden`), true);

    await browser.evaluate(choose('sensor'));
    await browser.until(`!document.getElementById('summary').hidden`, 'the summary of the download');
    assert.equal(await browser.evaluate(text('summary-name')), 'sensor-1.4.2.bin');
    assert.equal(await browser.evaluate(text('summary-length')), '200 bytes');
    await browser.evaluate(`document.getElementById('write').click()`);
    await browser.until(written, 'the end of the write');
    assert.deepEqual(await browser.evaluate('[...testDevice.image(200)]'), [...SENSOR]);

    // The pictures of docs/, when asked for: the list, and a phone's width.
    const shots = process.env.CORVALE_WEB_SHOTS;
    if (shots) {
      // The pictures show a vendor's two firmwares, not the test's bad one.
      await browser.evaluate(`document.querySelector('#offered-list input[value="tampered"]').closest('li').remove()`);
      writeFileSync(path.join(shots, 'web-firmware-list.png'), await browser.screenshot());
      await browser.setViewport(360, 1400);
      writeFileSync(path.join(shots, 'web-360.png'), await browser.screenshot());
      await browser.setViewport(900, 1100);
    }
  } finally {
    server.close();
  }
});

test('a file that does not match its SHA-256 is refused, and nothing is sent', async () => {
  const server = await serve(root);
  try {
    await browser.open(server.url, withCorvale);
    await browser.until(`document.body.dataset.offer === 'shown'`, 'the site\'s firmware list');
    await browser.evaluate(choose('tampered'));
    await browser.until(`!document.getElementById('file-error').hidden`, 'the file error');
    assert.match(await browser.evaluate(text('file-error-caption')),
      /^tampered\.bin: it does not match the SHA-256 the site gives for it/);
    await browser.evaluate(`document.getElementById('write').click()`);
    await browser.until(`document.getElementById('hint').textContent !== ''`, 'the hint');
    assert.equal(await browser.evaluate('testDevice.sent.length'), 0);
  } finally {
    server.close();
  }
});

test('a link names the firmware to take: ?firmware=NAME', async () => {
  const server = await serve(root);
  try {
    await browser.open(`${server.url}?firmware=gateway`, withCorvale);
    await browser.until(`!document.getElementById('summary').hidden`, 'the firmware the link names');
    assert.equal(await browser.evaluate(`document.querySelector('#offered-list input:checked').value`), 'gateway');
    assert.equal(await browser.evaluate(text('summary-name')), 'gateway-2.0.0.bin');

    await browser.open(`${server.url}?firmware=nonesuch`, withCorvale);
    await browser.until(`document.body.dataset.offer === 'shown'`, 'the site\'s firmware list');
    assert.match(await browser.evaluate(text('hint')), /^This site offers no firmware named “nonesuch”/);
    assert.equal(await browser.evaluate(`document.getElementById('summary').hidden`), true);
  } finally {
    server.close();
  }
});

// The page kept by its service worker: with the site gone the page opens,
// offers the firmware it was offered and writes it; a new version of the
// site, once it can be reached again, replaces the old whole.
test('opened once, the page works with no network; a new version replaces it', async () => {
  const site = vendorSite();
  let server = await serve(site);
  const port = Number(new URL(server.url).port);
  try {
    await browser.open(server.url, withCorvale);
    await browser.until('navigator.serviceWorker.controller !== null', 'the service worker to keep the page', 60000);
    await browser.until(`caches.open('corvale-firmware')
      .then((kept) => kept.match(new URL('firmware/gateway-2.0.0.bin', location.href).href)).then(Boolean)`,
    'the offered firmware kept', 60000);

    server.close();
    await browser.open(`${server.url}?firmware=gateway`, withCorvale);
    await browser.until(`!document.getElementById('summary').hidden`, 'the firmware kept for offline');
    // The list is said to be the kept one: the site may offer newer since.
    assert.equal(await browser.evaluate(`document.getElementById('offer-kept').hidden`), false);
    assert.match(await browser.evaluate(text('offer-kept')),
      /^The site cannot be reached: this is its list as kept on .+, and it may offer newer firmware since\.$/);
    await browser.evaluate(`document.getElementById('write').click()`);
    await browser.until(written, 'the end of the write');
    assert.deepEqual(await browser.evaluate('[...testDevice.image(96)]'), [...GATEWAY]);

    // A new version: another page and worker (its version is its files').
    const page = path.join(site, 'index.html');
    writeFileSync(page, readFileSync(page, 'utf8').replace('<head>', '<head>\n  <meta name="site-version" content="2">'));
    const worker = path.join(site, 'sw.js');
    writeFileSync(worker, readFileSync(worker, 'utf8')
      .replace(/const VERSION = '[^']*'/, "const VERSION = 'second'")
      .replace(/'index\.html': '[0-9a-f]{64}'/, `'index.html': '${sha256(readFileSync(page))}'`));
    server = await serve(site, {port});
    await browser.open(server.url, withCorvale);
    await browser.until(`document.querySelector('meta[name="site-version"]') !== null`, 'the new version', 60000);
    await browser.until(`document.body.dataset.ready === 'true'`, 'the new version to start');
    assert.deepEqual(await browser.evaluate(`caches.keys().then((names) => names.filter((name) => name.startsWith('corvale-site-')))`),
      ['corvale-site-second']);
  } finally {
    server.close();
    rmSync(site, {recursive: true, force: true});
  }
});

// A site that offers nothing: with the network gone the page says nothing
// of a list, as it did online.
test('a site without a firmware list, opened offline, says nothing of one', async () => {
  const server = await serve(SITE);
  try {
    await browser.open(server.url, withCorvale);
    await browser.until('navigator.serviceWorker.controller !== null', 'the service worker to keep the page', 60000);
    server.close();
    await browser.open(server.url, withCorvale);
    await browser.until(`document.body.dataset.offer === 'shown'`, 'the page to look for a list');
    assert.equal(await browser.evaluate(`document.getElementById('offer-error').hidden`), true,
      await browser.evaluate(text('offer-error')));
    assert.equal(await browser.evaluate(`document.getElementById('offered').hidden`), true);
  } finally {
    server.close();
  }
});

// A choice replaces the one before at once: while it downloads, Write has
// nothing to send (never the firmware chosen before); one that failed is
// tried again by choosing it again.
test('a firmware being downloaded is never overtaken by the one before, and a failed one is tried again', async () => {
  const site = vendorSite();
  const server = await serve(site, {slow: {'/firmware/gateway-2.0.0.bin': 1500}});
  try {
    await browser.open(server.url, withCorvale);
    await browser.until(`document.body.dataset.offer === 'shown'`, 'the site\'s firmware list');
    await browser.evaluate(choose('sensor'));
    await browser.until(`!document.getElementById('summary').hidden`, 'the first firmware');
    await browser.evaluate(choose('gateway'));
    await browser.evaluate(`document.getElementById('write').click()`);
    assert.match(await browser.evaluate(text('hint')), /^gateway 2\.0\.0 is still downloading/);
    assert.equal(await browser.evaluate(`document.getElementById('summary').hidden`), true);
    await browser.until(`document.getElementById('summary-name').textContent === 'gateway-2.0.0.bin' &&
      !document.getElementById('summary').hidden`, 'the second firmware');
    assert.equal(await browser.evaluate('testDevice.sent.length'), 0, 'nothing written meanwhile');

    // Gone from the server, then back: chosen again, it is fetched again.
    const file = path.join(site, 'firmware/sensor-1.4.2.bin');
    rmSync(file);
    await browser.evaluate(choose('sensor'));
    await browser.until(`!document.getElementById('file-error').hidden`, 'the failed download');
    assert.match(await browser.evaluate(text('file-error-caption')), /could not be downloaded \(HTTP 404\)/);
    writeFileSync(file, SENSOR);
    await browser.evaluate(choose('sensor'));
    await browser.until(`!document.getElementById('summary').hidden`, 'the download tried again');
    assert.equal(await browser.evaluate(text('summary-name')), 'sensor-1.4.2.bin');
  } finally {
    server.close();
    rmSync(site, {recursive: true, force: true});
  }
});
