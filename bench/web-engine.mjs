// SPDX-License-Identifier: MIT
// The page's engine (WebAssembly, under Node) against a bare JavaScript loop
// of sendReport and inputreport, both over the tests' fake HIDDevice: the
// same image, the same device answering after 2 ms (as a full-speed USB
// device does) and at once. The bare loop waits for nothing but each answer:
// the floor. The engine checks its answers for one sent twice
// (protocol/FirmwareTransfer.cpp says how); on a device that keeps its
// rhythm that costs no wait but one before the end command. The last lines
// are the figures, one "NAME: VALUE (...)" each.
import {strict as assert} from 'node:assert';
import {performance} from 'node:perf_hooks';
import {FakeCorvale, FakeHid, PAGE_SIZE} from '../web/tests/fake-hid.mjs';
import {logLines, numbered, startFlasher} from '../web/tests/engine.mjs';

const PAGES = Number(process.env.CORVALE_BENCH_PAGES || 768);
const TURNS = Number(process.env.CORVALE_BENCH_TURNS || 5);
// An instant device makes a page a few dozen microseconds: more turns for
// the same calm.
const INSTANT_TURNS = 3 * TURNS;
const IMAGE = numbered(PAGES * PAGE_SIZE);
const WRITE_PAGE = 0xfe;
const END_OF_TRANSFER = 0xfd;
const ACK = 0xff;

// The bare loop: each page sent, its answer awaited and checked, none
// waiting before the next goes out; then the end command.
async function bareWrite(device) {
  await device.open();
  const answers = [];
  let wake = null;
  device.addEventListener('inputreport', (event) => {
    answers.push(new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength));
    if (wake) wake();
  });
  const answer = () => (answers.length > 0 ? Promise.resolve()
    : new Promise((resolve) => { wake = () => { wake = null; resolve(); }; }));
  const pages = IMAGE.length / PAGE_SIZE;
  for (let page = 0; page < pages; ++page) {
    const report = new Uint8Array(64);
    report.set([WRITE_PAGE, page & 0xff, page >> 8]);
    report.set(IMAGE.subarray(page * PAGE_SIZE, (page + 1) * PAGE_SIZE), 3);
    assert.equal(answers.length, 0, `page ${page - 1} answered twice`);
    await device.sendReport(0, report);
    await answer();
    assert.equal(answers.shift()[1], ACK, `page ${page} refused`);
  }
  const end = new Uint8Array(64);
  end[0] = END_OF_TRANSFER;
  await device.sendReport(0, end);
}

function plugged(hid, answerMs) {
  const device = new FakeCorvale({answerMs});
  hid.plug(device);
  return device;
}

// Milliseconds a page of each way, one turn after the other, median of `turns`.
async function measure(answerMs, turns) {
  const hid = new FakeHid();
  const {flasher, events} = await startFlasher(hid);
  assert.ok(flasher.load('bench.bin', IMAGE).ok);
  const ways = {
    engine: async (device) => {
      events.length = 0;
      const end = await flasher.write(flasher.devices()[0].path);
      assert.equal(end.result, 'done', JSON.stringify(end));
      assert.equal(logLines(events).filter((line) => line.startsWith('Page written')).length, PAGES);
    },
    bare: (device) => bareWrite(device),
  };
  const times = Object.fromEntries(Object.keys(ways).map((way) => [way, []]));
  for (let turn = 0; turn < turns; ++turn) {
    for (const [way, write] of Object.entries(ways)) {
      const device = plugged(hid, answerMs);
      const start = performance.now();
      await write(device);
      times[way].push((performance.now() - start) / PAGES);
      assert.ok(device.ended && Buffer.from(device.image(IMAGE.length)).equals(Buffer.from(IMAGE)),
        `${way}: the device did not get the image`);
      hid.unplug(device);
    }
  }
  const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
  return Object.fromEntries(Object.entries(times).map(([way, list]) => [way, median(list)]));
}

const paced = await measure(2, TURNS);
const instant = await measure(0, INSTANT_TURNS);
const ms = (value) => `${value.toFixed(3)} ms`;
const us = (value) => `${Math.round(value * 1000)} µs`;
console.log(`web_engine_vs_bare_2ms: ${(paced.engine / paced.bare).toFixed(3)} ` +
  `(a page: the engine ${ms(paced.engine)}, the bare loop ${ms(paced.bare)}; target <= 1.05)`);
console.log(`web_engine_us_per_page_0ms: ${us(instant.engine).replace(' µs', '')} ` +
  `(the bare loop ${us(instant.bare)})`);
process.exit(0);
