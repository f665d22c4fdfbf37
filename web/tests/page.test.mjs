// SPDX-License-Identifier: MIT
// The page in headless Chromium, as a user meets it: a fake navigator.hid
// (fake-hid.mjs) is put in before the page loads, and the user's keys are
// real key presses.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {mkdtempSync, rmSync, utimesSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {Browser, hostSlowness, withFakeHid} from './browser.mjs';
import {SITE} from './engine.mjs';
import {serve} from './serve.mjs';

// A file dropped on the page, as a file manager drops one.
const drop = (name, text) => `(() => {
  const transfer = new DataTransfer();
  transfer.items.add(new File([${JSON.stringify(text)}], ${JSON.stringify(name)}));
  document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
})()`;

const text = (id) => `document.getElementById('${id}').textContent`;
const logText = `[...document.querySelectorAll('#log li')].map((item) => item.textContent)`;

// 40 bytes at 0x08000800 as Intel HEX, with a comment-free extended
// linear address record as toolchains write it.
function hexFile(bytes) {
  const record = (type, address, data) => {
    const body = [data.length, (address >> 8) & 0xff, address & 0xff, type, ...data];
    const sum = (0x100 - (body.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    return ':' + [...body, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
  };
  return [record(4, 0, [0x08, 0x00]), record(0, 0x0800, bytes.slice(0, 16)),
    record(0, 0x0810, bytes.slice(16, 32)), record(0, 0x0820, bytes.slice(32)), ':00000001FF', ''].join('\n');
}
const IMAGE = Array.from({length: 40}, (_, i) => (i * 13 + 5) & 0xff);

let browser;
let server;
before(async () => {
  server = await serve(path.resolve(SITE));
  const scale = hostSlowness();
  browser = await Browser.start({timeoutMs: 120000 * scale});
  browser.scale = scale;
});
after(async () => {
  await browser?.close();
  server?.close();
});

test('keyboard alone: connect, choose by drop, enter the bootloader, write', async () => {
  await browser.setViewport(900, 1100);
  await browser.open(server.url, withFakeHid((hid, FakeCorvale) => {
    window.testDevice = new FakeCorvale({productName: 'Corvale bootloader'});
    hid.plug(window.testDevice, {granted: false}); // the chooser offers it
  }));
  await browser.until(`document.body.dataset.ready === 'true'`, 'the page to start');
  assert.equal(await browser.evaluate(`document.getElementById('no-webhid').hidden`), true);
  assert.equal(await browser.evaluate(text('no-device')), 'No Corvale is connected to this page yet.');

  await browser.press('Tab');
  assert.equal(await browser.evaluate('document.activeElement.id'), 'connect');
  await browser.press('Enter');
  await browser.until(`document.querySelectorAll('#devices li').length === 1`, 'the granted device in the list');
  assert.deepEqual(await browser.evaluate('testHid.requests'), [{filters: [{vendorId: 0x0483, productId: 0xa046}]}]);
  assert.match(await browser.evaluate(text('devices')), /Corvale bootloader/);

  await browser.evaluate(drop('app.hex', hexFile(IMAGE)));
  await browser.until(`!document.getElementById('summary').hidden`, 'the image summary');
  assert.deepEqual(await browser.evaluate(`[...document.querySelectorAll('#summary dd')].map((d) => d.textContent)`),
    ['app.hex', 'Intel HEX', '0x08000800\u20130x08000827', '40 bytes', '2 pages', await browser.evaluate(
      `'0x' + (${crc32.toString()})(${JSON.stringify(IMAGE)}).toString(16).toUpperCase().padStart(8, '0')`)]);

  // Tab walks the controls in reading order: the device listed above the
  // button that connected it, then the file, then the actions.
  const order = [];
  for (const key of ['ShiftTab', 'Tab', 'Tab', 'Tab']) {
    await browser.press(key);
    order.push(await browser.evaluate(`document.activeElement.id || document.activeElement.name`));
  }
  assert.deepEqual(order, ['device', 'connect', 'file', 'enter']);

  await browser.press('Space');
  await browser.until(`${logText}.length === 1`, 'the line of Enter bootloader');
  assert.deepEqual(await browser.evaluate('[...testDevice.sent[0].slice(0, 2)]'), [0x00, 0xff]);

  await browser.press('Tab');
  assert.equal(await browser.evaluate('document.activeElement.id'), 'write');
  await browser.press('Enter');
  await browser.until(`${logText}.some((line) => line.startsWith('Firmware written'))`, 'the end of the write');
  const lines = await browser.evaluate(logText);
  assert.deepEqual(lines.slice(0, 4), ['Corvale found.', 'Corvale found.', 'Page written: 0/2', 'Page written: 1/2']);
  assert.deepEqual(await browser.evaluate('[...testDevice.image(40)]'), IMAGE);
  assert.equal(await browser.evaluate('testDevice.ended'), true);
  assert.equal(await browser.evaluate(`document.getElementById('progress').value`), 2);
  assert.equal(await browser.evaluate(`document.getElementById('log').getAttribute('aria-live')`), 'polite');
  assert.equal(await browser.evaluate(`document.getElementById('write').ownerDocument.activeElement.id`), 'write');

  if (process.env.CORVALE_WEB_SCREENSHOT) writeFileSync(process.env.CORVALE_WEB_SCREENSHOT, await browser.screenshot());
});

// A long write as the page is seen: shown, hidden (no frames, no holding),
// and shown with frames that never come (each drawing waits its limit).
const LONG_WRITES = [
  {name: 'shown', setup: ''},
  {name: 'hidden', setup: `Object.defineProperty(document, 'visibilityState', {get: () => 'hidden', configurable: true});`},
  {name: 'shown, its frames never coming', setup: 'window.requestAnimationFrame = () => 0;'},
];
for (const row of LONG_WRITES) {
  test(`a long write, the page ${row.name}: its lines drawn in batches, every page's line there at the end, in order`, async () => {
    const pages = 600;
    await browser.setViewport(900, 1100);
    await browser.open(server.url, withFakeHid(`(hid, FakeCorvale) => {
      window.testDevice = new FakeCorvale();
      hid.plug(window.testDevice);
      window.logBatches = 0;
      document.addEventListener('DOMContentLoaded', () => new MutationObserver(() => { window.logBatches += 1; })
        .observe(document.getElementById('log'), {childList: true}));
      ${row.setup}
    }`));
    await browser.until(`document.querySelectorAll('#devices li').length === 1`, 'the granted device');
    await browser.evaluate(`(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from({length: ${pages * 32}}, (_, i) => (i * 7) & 0xff)], 'long.bin'));
      document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    })()`);
    await browser.until(`!document.getElementById('summary').hidden`, 'the image summary');
    await browser.evaluate(`document.getElementById('write').click()`);
    await browser.until(`!document.body.dataset.busy`, 'the end of the write', 120000);
    const lines = await browser.evaluate(logText);
    assert.deepEqual(lines.filter((line) => line.startsWith('Page written')),
      Array.from({length: pages}, (_, page) => `Page written: ${page}/${pages}`));
    assert.match(lines[lines.length - 1], /^Firmware written/);
    assert.equal(await browser.evaluate(`document.getElementById('progress').value`), pages);
    assert.equal(await browser.evaluate('testDevice.ended'), true);
    // Drawn four times a second at most (once for a hidden page): a batch a
    // page would be a DOM change, and an announcement, a page.
    const batches = await browser.evaluate('logBatches');
    assert.ok(batches >= 1 && batches < pages / 4, `${batches} batches for ${pages} pages`);
  });
}

test('a refused page ends with its line and the next step, never a success', async () => {
  await browser.setViewport(900, 1100);
  await browser.open(server.url, withFakeHid((hid, FakeCorvale) => {
    window.testDevice = new FakeCorvale({faults: {1: 'refuse'}});
    hid.plug(window.testDevice);
  }));
  await browser.until(`document.querySelectorAll('#devices li').length === 1`, 'the granted device');
  await browser.evaluate(drop('app.hex', hexFile(IMAGE)));
  await browser.until(`!document.getElementById('summary').hidden`, 'the image summary');
  await browser.evaluate(`document.getElementById('write').click()`);
  await browser.until(`document.getElementById('hint').textContent !== ''`, 'the hint');
  assert.deepEqual(await browser.evaluate(logText), ['Corvale found.', 'Page written: 0/2', 'Page write error: 1/2']);
  assert.match(await browser.evaluate(text('hint')), /^Page 1: refused by the device\. The device now holds part of the new image.*\.$/);
  assert.equal(await browser.evaluate('testDevice.ended'), false);
});

test('a bad file dropped is refused with its line, and nothing is sent', async () => {
  await browser.open(server.url, withFakeHid((hid, FakeCorvale) => {
    window.testDevice = new FakeCorvale();
    hid.plug(window.testDevice);
  }));
  await browser.until(`document.querySelectorAll('#devices li').length === 1`, 'the granted device');
  await browser.evaluate(drop('app.hex', ':0400000001020304F2\n:04000400AABBCCDD00\n:00000001FF\n'));
  await browser.until(`!document.getElementById('file-error').hidden`, 'the file error');
  assert.equal(await browser.evaluate(`document.getElementById('file-error').getAttribute('role')`), 'alert');
  assert.equal(await browser.evaluate(text('file-error-text')), 'Firmware file error.');
  assert.match(await browser.evaluate(text('file-error-caption')), /^app\.hex: line 2/);

  // Write reads the file again: still the same error, and the keyboard goes
  // where a file is chosen.
  await browser.evaluate(`document.getElementById('write').click()`);
  await browser.until(`document.activeElement.id === 'file'`, 'the focus on the file field');
  assert.match(await browser.evaluate(text('hint')), /^Firmware file error\. Line 2: .*\. Choose the firmware file again\.$/);
  assert.equal(await browser.evaluate('testDevice.sent.length'), 0);
});

// A firmware rebuilt on disk after it was chosen: Chromium's File then
// either reads as it is now or refuses to be read. The page writes the new
// image or says the file must be chosen again; the old image never goes out.
test('a file rebuilt after it was chosen is never written as it was', async () => {
  const folder = mkdtempSync(path.join(tmpdir(), 'corvale-page-'));
  try {
    const file = path.join(folder, 'firmware.bin');
    const old = Uint8Array.from({length: 64}, (_, i) => i);
    const rebuilt = Uint8Array.from({length: 96}, (_, i) => 255 - i);
    writeFileSync(file, old);
    await browser.open(server.url, withFakeHid((hid, FakeCorvale) => {
      window.testDevice = new FakeCorvale();
      hid.plug(window.testDevice);
    }));
    await browser.until(`document.querySelectorAll('#devices li').length === 1`, 'the granted device');
    const {result} = await browser.command('Runtime.evaluate', {expression: `document.getElementById('file')`});
    await browser.command('DOM.setFileInputFiles', {files: [file], objectId: result.objectId});
    await browser.until(`document.getElementById('summary-length').textContent === '64 bytes'`, 'the first summary');

    writeFileSync(file, rebuilt);
    const later = new Date(Date.now() + 5000);
    utimesSync(file, later, later);
    await browser.evaluate(`document.getElementById('write').click()`);
    await browser.until(`!document.body.dataset.busy && (document.getElementById('hint').textContent !== '' ||
      [...document.querySelectorAll('#log li')].some((item) => item.textContent.startsWith('Firmware written')))`, 'the end of the write');

    if (await browser.evaluate(`document.getElementById('file-error').hidden`)) {
      assert.equal(await browser.evaluate(text('summary-length')), '96 bytes');
      assert.deepEqual(await browser.evaluate('[...testDevice.image(96)]'), [...rebuilt]);
    } else {
      assert.match(await browser.evaluate(text('file-error-caption')), /choose it again/);
      assert.equal(await browser.evaluate('testDevice.sent.length'), 0);
    }
  } finally {
    rmSync(folder, {recursive: true, force: true});
  }
});

// Hidden parts take no room, and a note that asked for a file goes once one
// is chosen.
test('what is hidden stays hidden; the note asking for a file goes with the file', async () => {
  await browser.setViewport(900, 1100);
  await browser.open(server.url, withFakeHid((hid, FakeCorvale) => hid.plug(new FakeCorvale())));
  await browser.until(`document.body.dataset.ready === 'true'`, 'the page to start');
  for (const id of ['summary', 'file-error', 'device-choice', 'no-webhid', 'insecure']) {
    const shown = await browser.evaluate(`(() => { const part = document.getElementById('${id}');
      return part.hidden ? getComputedStyle(part).display : 'not hidden'; })()`);
    // The device is granted: its list is the one part shown.
    if (id === 'device-choice') assert.equal(shown, 'not hidden');
    else assert.equal(shown, 'none', id);
  }
  await browser.evaluate(`document.getElementById('write').click()`);
  assert.equal(await browser.evaluate(text('hint')), 'Choose or drop a firmware file first.');
  await browser.evaluate(drop('app.hex', hexFile(IMAGE)));
  await browser.until(`!document.getElementById('summary').hidden`, 'the image summary');
  assert.equal(await browser.evaluate(text('hint')), '');
});

test('at 320 CSS pixels (a 640-pixel window at 200 %) nothing needs a sideways scroll', async () => {
  await browser.setViewport(320, 700, 2);
  await browser.open(server.url, withFakeHid((hid, FakeCorvale) => {
    window.testDevice = new FakeCorvale({productName: 'CorvaleBootloaderOfTheSensorBoardRevisionC', faults: {1: 'refuse'}});
    hid.plug(window.testDevice);
  }));
  await browser.until(`document.querySelectorAll('#devices li').length === 1`, 'the granted device');
  const fits = async (when) => assert.ok(
    await browser.evaluate('document.documentElement.scrollWidth <= window.innerWidth'),
    `${when}: ${await browser.evaluate('document.documentElement.scrollWidth + " > " + window.innerWidth')}`);
  await fits('at start');
  await browser.evaluate(drop('firmware_for_the_corvale_board_revision_c_release_candidate_2026_12_18.hex', hexFile(IMAGE)));
  await browser.until(`!document.getElementById('summary').hidden`, 'the image summary');
  await fits('with a long file name in the summary');
  await browser.evaluate(`document.getElementById('write').click()`);
  await browser.until(`document.getElementById('hint').textContent !== ''`, 'the hint');
  await fits('with the log and the hint of a failed write');
  await browser.evaluate(drop('firmware_for_the_corvale_board_revision_c_release_candidate_2026_12_18.hex', ':0400000001020304F2\n'));
  await browser.until(`!document.getElementById('file-error').hidden`, 'the file error');
  await fits('with a file error');
});

// The paragraph's link goes to a page of the site itself, which names the
// browsers that work and the tools for the others.
test('a browser without WebHID says so and links the page that says what works', async () => {
  await browser.setViewport(900, 700);
  await browser.open(server.url, 'delete Navigator.prototype.hid;');
  await browser.until(`!document.getElementById('no-webhid').hidden`, 'the no-WebHID paragraph');
  assert.equal(await browser.evaluate(`document.getElementById('flasher').hidden`), true);
  assert.match(await browser.evaluate(text('no-webhid')), /no WebHID/);
  const link = await browser.evaluate(`document.querySelector('#no-webhid a').href`);
  assert.equal(new URL(link).origin, new URL(server.url).origin);
  await browser.open(link);
  const page = await browser.evaluate('document.body.textContent');
  assert.match(page, /Chrome/);
  assert.match(page, /corvale-flash/);
  assert.match(page, /corvale-tools_VERSION_amd64\.deb/);
});

test('a page served insecurely says how to open it instead', async () => {
  await browser.open(server.url, `delete Navigator.prototype.hid;
    Object.defineProperty(window, 'isSecureContext', {value: false});`);
  await browser.until(`!document.getElementById('insecure').hidden`, 'the insecure-page paragraph');
  assert.equal(await browser.evaluate(`document.getElementById('no-webhid').hidden`), true);
  assert.match(await browser.evaluate(text('insecure')), /https/);
});

// The CRC-32 of zlib, to check the page's summary against.
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; ++k) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}
