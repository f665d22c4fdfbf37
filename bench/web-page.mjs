// SPDX-License-Identifier: MIT
// The page in headless Chromium writing an image of 1536 pages to the tests'
// fake HIDDevice, against its flasher.js writing the same with nothing drawn
// (a page of the site without the window's parts, the same engine, the same
// fake): what drawing the log, the bar and the page's state costs while
// the engine waits on the device. The device answers after 2 ms (a
// full-speed USB device; the figure held to a target) and at once (for the
// record: nothing to hide the drawing behind). The page's log must hold
// every page's line when the write ends. The last lines are the figures.
import {strict as assert} from 'node:assert';
import path from 'node:path';
import {Browser, withFakeHid} from '../web/tests/browser.mjs';
import {SITE} from '../web/tests/engine.mjs';
import {serve} from '../web/tests/serve.mjs';

const PAGES = Number(process.env.CORVALE_BENCH_PAGES || 1536);
const TURNS = Number(process.env.CORVALE_BENCH_TURNS || 7);
// The fake as navigator.hid, one Corvale granted, answering after `answerMs`.
const withFake = (answerMs) => withFakeHid(`(hid, FakeCorvale) => {
  window.testDevice = new FakeCorvale({answerMs: ${answerMs}});
  hid.plug(window.testDevice);
  window.benchImage = Uint8Array.from({length: ${PAGES} * PAGE_SIZE}, (_, i) => (i * 7 + (i >> 5)) & 0xff);
}`);

// The device holds the image whole and was told the write ended.
const written = `testDevice.ended && testDevice.image(benchImage.length).every((byte, i) => byte === benchImage[i])`;

// The page: the image dropped on it, Write clicked, milliseconds until the
// page is no longer busy; its log then.
async function throughThePage(browser, url) {
  await browser.until(`document.body.dataset.ready === 'true' && document.querySelectorAll('#devices li').length === 1`,
    'the page listing the device', 60000);
  await browser.evaluate(`(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([benchImage], 'bench.bin'));
    document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  })()`);
  await browser.until(`!document.getElementById('summary').hidden`, 'the image summary');
  const ms = await browser.evaluate(`new Promise((resolve) => {
    const start = performance.now();
    const watch = new MutationObserver(() => {
      if (document.body.dataset.busy) return;
      watch.disconnect();
      resolve(performance.now() - start);
    });
    document.getElementById('write').click();
    watch.observe(document.body, {attributes: true, attributeFilter: ['data-busy']});
  })`);
  const lines = await browser.evaluate(`[...document.querySelectorAll('#log li')].map((item) => item.textContent)`);
  const pageLines = lines.filter((line) => line.startsWith('Page written: '));
  assert.equal(pageLines.length, PAGES, 'the page lost log lines');
  assert.equal(pageLines[PAGES - 1], `Page written: ${PAGES - 1}/${PAGES}`);
  assert.match(lines[lines.length - 1], /^Firmware written/);
  assert.equal(await browser.evaluate(`document.getElementById('progress').value`), PAGES);
  assert.ok(await browser.evaluate(written), 'the page: the device did not get the image');
  return ms;
}

// flasher.js alone, its events counted and drawn nowhere.
async function throughTheFlasher(browser) {
  const ms = await browser.evaluate(`(async () => {
    const {Flasher} = await import('./flasher.js');
    let lines = 0;
    const flasher = await Flasher.create(navigator.hid, (event) => { if (event.event === 'log') lines += 1; });
    if (!flasher.load('bench.bin', benchImage).ok) throw new Error('the image was refused');
    const start = performance.now();
    const end = await flasher.write(flasher.devices()[0].path);
    const ms = performance.now() - start;
    if (end.result !== 'done' || lines < ${PAGES}) throw new Error(JSON.stringify(end) + ' after ' + lines + ' lines');
    return ms;
  })()`);
  assert.ok(await browser.evaluate(written), 'flasher.js: the device did not get the image');
  return ms;
}

// CORVALE_BENCH_CPU_SLOWDOWN=N runs the page's thread N times slower, as
// in an emulated machine, to see what a slow one would pay.
const SLOWDOWN = Number(process.env.CORVALE_BENCH_CPU_SLOWDOWN || 1);

async function measure(browser, server, answerMs) {
  const times = {page: [], flasher: []};
  for (let turn = 0; turn < TURNS; ++turn) {
    await browser.open(server.url, withFake(answerMs));
    await browser.command('Emulation.setCPUThrottlingRate', {rate: SLOWDOWN});
    times.page.push(await throughThePage(browser, server.url) / PAGES);
    // A page of the site with no window parts and no engine of its own.
    await browser.open(`${server.url}browsers.html`, withFake(answerMs));
    await browser.command('Emulation.setCPUThrottlingRate', {rate: SLOWDOWN});
    times.flasher.push(await throughTheFlasher(browser) / PAGES);
  }
  const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
  return {page: median(times.page), flasher: median(times.flasher)};
}

const server = await serve(path.resolve(SITE));
const browser = await Browser.start();
browser.scale = 1;
try {
  await browser.setViewport(900, 1100);
  const paced = await measure(browser, server, 2);
  const instant = await measure(browser, server, 0);
  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log(`web_page_vs_flasher_2ms: ${(paced.page / paced.flasher).toFixed(3)} ` +
    `(a page: the page ${ms(paced.page)}, flasher.js drawing nothing ${ms(paced.flasher)})`);
  console.log(`web_page_vs_flasher_0ms: ${(instant.page / instant.flasher).toFixed(3)} ` +
    `(a page: the page ${ms(instant.page)}, flasher.js drawing nothing ${ms(instant.flasher)})`);
} finally {
  await browser.close();
  server.close();
}
process.exit(0);
