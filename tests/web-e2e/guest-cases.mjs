// SPDX-License-Identifier: MIT
// The web page in the virtual machine's real Chromium against Corvales on a
// USB bus (corvale-gadget on dummy_hcd, met by usbhid) through hidraw (see guest-tests.sh, which prepares the
// machine). One browser for all cases; before each, the device is plugged
// in and the page loaded afresh, so that it finds the device as a user's
// page does. Prints the same lines as the shell suites: "WEB-E2E PASS name",
// "WEB-E2E FAIL name: detail", "WEB-E2E NOTE text".
import {spawn, spawnSync} from 'node:child_process';
import {existsSync, readFileSync, readdirSync} from 'node:fs';
import {Browser} from '../../web/tests/browser.mjs';
import {serve} from '../../web/tests/serve.mjs';

const TAG = 'WEB-E2E';
const {CORVALE_SITE: site, CORVALE_DEVICE: deviceProgram, CORVALE_FLASH: flashTool, CORVALE_CHECKS: checksScript,
  CORVALE_FLOOR: floorTool} = process.env;
const FILES = '/tmp/web-files';
const IDLE_CS = 90; // the calibration loop on an idle build machine (bash)

let failed = 0;
const note = (text) => console.log(`${TAG} NOTE ${text}`);
function check(name, ok, detail = '') {
  if (ok) {
    console.log(`${TAG} PASS ${name}`);
    return true;
  }
  failed += 1;
  const [first, ...rest] = String(detail).split('\n');
  console.log(`${TAG} FAIL ${name}${first ? `: ${first}` : ''}`);
  for (const line of rest.slice(-30)) console.log(`${TAG} | ${line}`);
  return false;
}

// The machine's slowness now, by the shell suites' own loop; every limit
// below is for an idle build machine and is scaled by it.
let slowness = 100;
function calibrate() {
  const run = spawnSync('bash', ['-c', `source "${checksScript}"; calibrate ${IDLE_CS} >&2; echo $slowness`],
    {encoding: 'utf8', env: {...process.env, CHECK_TAG: TAG}});
  slowness = Math.max(100, Number.parseInt(run.stdout, 10) || 100);
  process.stdout.write(run.stderr);
}
const limitMs = (seconds) => Math.ceil(seconds * slowness / 100) * 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function within(seconds, what, condition) {
  const deadline = Date.now() + limitMs(seconds);
  for (;;) {
    if (await condition()) return true;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${limitMs(seconds) / 1000} s`);
    await sleep(100);
  }
}
const hidrawNodes = () => (existsSync('/sys/class/hidraw') ? readdirSync('/sys/class/hidraw').length : 0);
const record = (name) => (existsSync(`/tmp/${name}`) ? readFileSync(`/tmp/${name}`, 'utf8') : '(no record)');

let device = null;
async function plug(name, ...options) {
  spawnSync('rm', ['-f', `/tmp/${name}`, `/tmp/${name}.image`]);
  device = spawn(deviceProgram, ['--status', `/tmp/${name}`, ...options], {stdio: 'ignore'});
  await within(10, `plug in ${name}: a hidraw node`, () => hidrawNodes() === 1);
  if (!usbChecked) {
    usbChecked = true;
    const [node] = readdirSync('/sys/class/hidraw');
    const uevent = readFileSync(`/sys/class/hidraw/${node}/device/uevent`, 'utf8');
    check('the Corvale is a USB device on dummy_hcd\'s bus', /^HID_PHYS=usb-dummy_hcd/m.test(uevent), uevent);
  }
}
let usbChecked = false;
async function unplug() {
  // A device that vanished on purpose has ended by itself already.
  if (device && device.exitCode === null && device.signalCode === null) {
    const ended = new Promise((resolve) => device.once('exit', resolve));
    device.kill();
    await Promise.race([ended, sleep(limitMs(10))]);
  }
  device = null;
  await within(10, 'unplug: no hidraw node left', () => hidrawNodes() === 0);
}

let browser;
const url = 'http://127.0.0.1:8000/'; // the origin the WebHID policy names
const logLines = () => browser.evaluate(`[...document.querySelectorAll('#log li')].map((item) => item.textContent)`);

// Loads the page afresh, drops FILE on it and writes it with the one
// Corvale present; the log and the page's hint when it has ended.
async function writeWithThePage(file) {
  await browser.open(url);
  await browser.until(`document.body.dataset.ready === 'true' && document.querySelectorAll('#devices li').length === 1`,
    'the page listing the Corvale', limitMs(120));
  await browser.evaluate(`fetch('/files/${file}').then((response) => response.blob()).then((blob) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([blob], '${file}'));
    document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  })`);
  await browser.until(`!document.getElementById('summary').hidden || !document.getElementById('file-error').hidden`,
    'the image summary', limitMs(20));
  await browser.evaluate(`document.getElementById('write').click()`);
  // 1536 pages take about 400 s on an idle emulated machine: this only
  // tells a write that never ends from a slow one.
  await browser.until(`!document.body.dataset.busy`, 'the end of the write', limitMs(900));
  return {lines: await logLines(), hint: await browser.evaluate(`document.getElementById('hint').textContent`)};
}

const lastLine = (lines) => lines[lines.length - 1] || '(no line)';
const seconds = (line) => Number.parseFloat((/, ([0-9.]+) s\.$/.exec(line) || [])[1]);

// Each case by the id CORVALE_WEB_CASES may name (all when it is empty).
const cases = {
  big: {name: 'the largest image', async run() {
    await plug('big', '--expect', `${FILES}/big.bin`);
    const {lines, hint} = await writeWithThePage('big.bin');
    check('49152 bytes through the page', /^Firmware written: 49152 bytes in 1536 pages/.test(lastLine(lines)),
      `${lastLine(lines)} ${hint}`);
    check('the device got them byte for byte', /^end ok$/m.test(record('big')), record('big'));
    pageSeconds = seconds(lastLine(lines));
  }},
  small: {name: 'a 33-byte image', async run() {
    await plug('small', '--expect', `${FILES}/small.bin`);
    const {lines, hint} = await writeWithThePage('small.bin');
    check('33 bytes in 2 pages', /^Firmware written: 33 bytes in 2 pages/.test(lastLine(lines)), `${lastLine(lines)} ${hint}`);
    check('the device got them, the last page padded with zeros', /^end ok$/m.test(record('small')), record('small'));
  }},
  // The site offers the image as Intel HEX (firmware.json, made by
  // web/make-site.mjs): a link names it, the page downloads and checks it.
  offered: {name: 'a firmware the site offers, as Intel HEX', async run() {
    await plug('offered', '--expect', `${FILES}/mid.bin`);
    await browser.open(`${url}?firmware=mid`);
    await browser.until(`document.body.dataset.ready === 'true' && document.querySelectorAll('#devices li').length === 1 &&
      !document.getElementById('summary').hidden`, 'the page with the Corvale and the offered firmware', limitMs(120));
    await browser.evaluate(`document.getElementById('write').click()`);
    await browser.until(`!document.body.dataset.busy`, 'the end of the write', limitMs(300));
    const lines = await logLines();
    const hint = await browser.evaluate(`document.getElementById('hint').textContent`);
    check('the offered HEX file is written as its 4096 bytes', /^Firmware written: 4096 bytes in 128 pages/.test(lastLine(lines)),
      `${lastLine(lines)} ${hint}`);
    check('the device got the same bytes as from the raw file', /^end ok$/m.test(record('offered')), record('offered'));
  }},
  refused: {name: 'a refused page', async run() {
    await plug('refusing', '--refuse-page', '5');
    const {lines, hint} = await writeWithThePage('ten.bin');
    check('the transfer stops at the refused page', lastLine(lines) === 'Page write error: 5/10' &&
      lines.filter((line) => line.startsWith('Page written')).length === 5, lines.join('\n'));
    check('the page says why and what next', /refused by the device\. The device now holds part of the new image/.test(hint), hint);
    check('no end of transfer', !/^end/m.test(record('refusing')), record('refusing'));
  }},
  // The device answers page K twice, the copy late (a second: after page K+1
  // has gone out, ahead of its answer), and refuses page K+1. Stopping at
  // page K (the copy caught while its answer was weighed) or K+1 is right;
  // taking K+1 as written is not. A copy is caught at its page where it
  // comes clearly out of the device's rhythm, and Chromium in an emulated
  // machine on a busy host may take a tenth of a second over an answer: the
  // copy comes later than the other guests' 200 ms, for a copy all the
  // same. One within the device's usual time is taken for an answer, and the
  // write fails a page later (README, "An answer sent twice").
  ...Object.fromEntries([0, 4, 8].map((twice) => [`twice${twice}`, {
    name: `an answer sent twice, late, at page ${twice}`, async run() {
      const refused = twice + 1;
      await plug('twice', '--twice-page', String(twice), '--copy-after', '1000', '--refuse-page', String(refused));
      const {lines, hint} = await writeWithThePage('ten.bin');
      check(`page ${refused} is never taken as written`, /^Page write error: \d+\/10$/.test(lastLine(lines)) &&
        !lines.includes(`Page written: ${refused}/10`), lines.join('\n'));
      check('the page says why and what next', /(refused by the device|answered a page twice)\. [A-Z]/.test(hint), hint);
      check('no page after the refused one, no end of transfer',
        !/after a refused page|^end/m.test(record('twice')), record('twice'));
    },
  }])),
  removed: {name: 'a device removed mid-transfer', async run() {
    await plug('vanishing', '--vanish-after', '20');
    const {lines, hint} = await writeWithThePage('big.bin');
    check('the transfer ends at the page after the last answer', lastLine(lines) === 'Page write error: 21/1536',
      lines.slice(-3).join('\n'));
    check('the page says the device is gone and what next', /gone\. .*[Cc]onnect it again/.test(hint), hint);
    check('the device had vanished', /^vanished after page 20$/m.test(record('vanishing')), record('vanishing'));
  }},
};
let pageSeconds = NaN;

// The largest image through the page's flasher.js alone, drawing nothing,
// on a page of the site without the window's parts: what the page's
// drawing costs on a real HID stack, for the record. Its seconds, or NaN.
async function throughFlasherAlone(when) {
  let flasherSeconds = NaN;
  try {
    await plug('flasher', '--expect', `${FILES}/big.bin`);
    await browser.open(`${url}browsers.html`);
    const last = await browser.evaluate(`(async () => {
      const {Flasher} = await import('./flasher.js');
      let last = '';
      const flasher = await Flasher.create(navigator.hid, (event) => { if (event.event === 'log') last = event.line; });
      for (let tries = 0; flasher.devices().length === 0 && tries < 600; ++tries) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const bytes = new Uint8Array(await (await fetch('/files/big.bin')).arrayBuffer());
      if (!flasher.load('big.bin', bytes).ok) return 'the image was refused';
      const end = await flasher.write(flasher.devices()[0].path);
      return end.result === 'done' ? last : JSON.stringify(end);
    })()`);
    // The device writes its record once it has taken the end command.
    await within(10, 'the record of flasher.js\'s write', () => /^end\b/m.test(record('flasher'))).catch(() => {});
    if (check(`flasher.js alone, ${when}, wrote the image byte for byte`,
      Number.isFinite(seconds(last)) && /^end ok$/m.test(record('flasher')), `${last} ${record('flasher')}`)) {
      flasherSeconds = seconds(last);
    }
  } catch (error) {
    check(`flasher.js alone, ${when}`, false, error.message);
  }
  await unplug().catch((error) => check(`flasher.js alone, ${when}: unplug`, false, error.message));
  return flasherSeconds;
}


async function main() {
  calibrate();
  const server = await serve(site, {port: 8000, files: FILES});
  const started = Date.now();
  try {
    browser = await Browser.start({timeoutMs: limitMs(240)});
  } catch (error) {
    check('Chromium starts', false, error.message);
    return;
  }
  note(`Chromium started in ${Math.round((Date.now() - started) / 1000)} s`);
  const wanted = (process.env.CORVALE_WEB_CASES || '').split(',').filter(Boolean);
  const unknown = wanted.filter((id) => !(id in cases));
  if (unknown.length > 0) {
    check('the cases asked for exist', false, `no case ${unknown.join(', ')}; there are ${Object.keys(cases).join(', ')}`);
    return;
  }
  // Once before the page and once after: the first engine a browser runs
  // pays for compiling its optimised code meanwhile.
  const flasherBefore = wanted.length === 0 || wanted.includes('big') ? await throughFlasherAlone('before the page') : NaN;
  for (const [id, {name, run}] of Object.entries(cases)) {
    if (wanted.length > 0 && !wanted.includes(id)) continue;
    note(`case: ${name}`);
    calibrate();
    const start = Date.now();
    try {
      await run();
    } catch (error) {
      check(name, false, `${error.message}\nconsole: ${browser.console.slice(-10).join('\n')}`);
    }
    try {
      await unplug();
    } catch (error) {
      check(`${name}: unplug`, false, error.message);
    }
    note(`the case took ${Math.round((Date.now() - start) / 1000)} s`);
  }
  if (Number.isFinite(pageSeconds)) {
    const after = await throughFlasherAlone('after the page');
    const alone = [flasherBefore, after].filter(Number.isFinite);
    if (alone.length > 0) {
      const flasherSeconds = alone.reduce((sum, value) => sum + value, 0) / alone.length;
      const ms = (total) => (total / 1536 * 1000).toFixed(2);
      note(`web_page_vs_flasher: ${(pageSeconds / flasherSeconds).toFixed(2)} ` +
        `(a page: ${ms(pageSeconds)} ms through the page, ${alone.map(ms).join(' and ')} ms ` +
        'through flasher.js drawing nothing before and after it)');
    }
  }
  if (floorTool) await pageAgainstTheFloor();
  await browser.close();
  server.close();

  // The same image through corvale-flash on the same kind of device: the
  // page's cost per page against the native program's, for the record (the
  // emulated machine distorts both).
  if (flashTool && Number.isFinite(pageSeconds)) {
    await plug('native', '--expect', `${FILES}/big.bin`);
    const run = spawnSync(flashTool, ['write', `${FILES}/big.bin`], {encoding: 'utf8', timeout: limitMs(300)});
    await unplug();
    const nativeSeconds = seconds((run.stdout || '').trim().split('\n').pop());
    if (Number.isFinite(nativeSeconds)) {
      const ms = (total) => (total / 1536 * 1000).toFixed(2);
      note(`web_page_vs_native: ${(pageSeconds / nativeSeconds).toFixed(2)} ` +
        `(a page: ${ms(pageSeconds)} ms through the page, ${ms(nativeSeconds)} ms through corvale-flash)`);
    } else {
      note(`corvale-flash did not write the image: ${run.stdout} ${run.stderr}`);
    }
  }
}

// bench/usb: the page's time a page against the bare loop's over the same
// bus (bench/usb_floor.cpp), for a device answering at once, after 2 ms and
// while erasing flash: "usb_page_vs_floor_MODE: RATIO" notes.
async function pageAgainstTheFloor() {
  const modes = {
    at_once: [],
    '2ms': ['--answer-after', '2'],
    erase_25ms_every_32: ['--answer-after', '2', '--erase', '25/32'],
  };
  for (const [mode, options] of Object.entries(modes)) {
    try {
      await plug(`floor-${mode}`, ...options);
      const [node] = readdirSync('/sys/class/hidraw');
      const floor = spawnSync(floorTool, [`/dev/${node}`, '1536'], {encoding: 'utf8', timeout: limitMs(300)});
      await unplug();
      const floorUs = Number.parseFloat((/floor_us_per_page: ([0-9.]+)/.exec(floor.stdout) || [])[1]);
      await plug(`page-${mode}`, '--expect', `${FILES}/big.bin`, ...options);
      const {lines} = await writeWithThePage('big.bin');
      await unplug();
      const pageUs = seconds(lastLine(lines)) * 1e6 / 1536;
      if (!Number.isFinite(floorUs) || !Number.isFinite(pageUs)) {
        note(`usb_page_vs_floor_${mode}: not measured (${floor.stderr} ${lastLine(lines)})`);
        continue;
      }
      note(`usb_floor_us_per_page_${mode}: ${floorUs.toFixed(1)}`);
      note(`usb_page_us_per_page_${mode}: ${pageUs.toFixed(1)}`);
      note(`usb_page_vs_floor_${mode}: ${(pageUs / floorUs).toFixed(3)}`);
    } catch (error) {
      note(`usb_page_vs_floor_${mode}: not measured (${error.message})`);
      await unplug().catch(() => {});
    }
  }
}

await main().catch((error) => check('the suite runs', false, error.stack));
console.log(failed === 0 ? `${TAG} RESULT: PASS` : `${TAG} RESULT: FAIL (${failed})`);
process.exit(0); // the verdict is the RESULT line; a crash of this script is its own failure
