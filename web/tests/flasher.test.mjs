// SPDX-License-Identifier: MIT
// The page's logic and the engine in WebAssembly over a fake WebHID device:
// each fault ends a transfer with the lines the native programs print for
// it, and never as a success.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {FakeCorvale, FakeHid} from './fake-hid.mjs';
import {logLines, numbered, startFlasher} from './engine.mjs';
import {hostSlowness} from './browser.mjs';

// How long a page's answer is awaited: 300 ms on an idle machine, longer on
// a busy one, where a first page alone may take that long.
const TIMEOUT_MS = Math.round(300 * hostSlowness());

const pages = (from, to, count) =>
  Array.from({length: to - from}, (_, i) => `Page written: ${from + i}/${count}`);

// An image of 4 pages (the last one partial) against a device that does
// `faults` (page -> kind): what only a browser's device does, and the page's
// own advice. The faults every front end meets are in tests/data/faults
// (faults.test.mjs).
const FAULTS = [
  // A board that takes pages and answers none most likely runs its
  // application: the page's own way to its bootloader is its button.
  {name: 'never answers its first page', faults: {0: 'silent'}, lines: ['Page write error: 0/4'], error: /^page 0: the device did not answer in time/, hint: /^no page was accepted: the board may be running its application rather than its bootloader: press Enter bootloader, then write it again; or give it more time/},
  {name: 'is unplugged, told after the refused write', faults: {1: 'refused-then-gone'}, lines: [...pages(0, 1, 4), 'Page write error: 1/4'], error: 'page 1: the device is gone', hint: /connect it again, in its bootloader/},
  {name: 'has its write refused by the browser', faults: {1: 'refused'}, lines: [...pages(0, 1, 4), 'Page write error: 1/4'], error: /^page 1: the page could not be sent whole/},
  // The copy comes late, after the next page went out and ahead of its
  // answer (a refusal): it must not be taken as that page's answer. The
  // write stops at the page answered twice (the copy seen while its answer
  // was weighed) or at the refused one, by how long answers took.
  ...[0, 1, 2].map((twice) => ({
    name: `answers page ${twice} twice, the copy late, then refuses the next`,
    faults: {[twice]: 'late-duplicate', [twice + 1]: 'refuse'},
    stopsAt: [twice, twice + 1],
    lastSent: twice + 1,
  })),
];

// The lines and error of a write that stopped at one of `stopsAt`.
function stopRow(c, lines) {
  const stop = Number((/^Page write error: (\d+)\/4$/.exec(lines[lines.length - 1]) || [])[1]);
  assert.ok(c.stopsAt.includes(stop), `stopped at ${lines[lines.length - 1]}`);
  return {...c, lines: [...pages(0, stop, 4), `Page write error: ${stop}/4`],
    error: new RegExp(`^page ${stop}: (refused by the device|the device answered a page twice)$`)};
}

for (const row of FAULTS) {
  test(`a device that ${row.name}`, async () => {
    let c = row;
    const hid = new FakeHid();
    const device = new FakeCorvale({faults: c.faults});
    hid.plug(device);
    const {flasher, events} = await startFlasher(hid, {timeoutMs: TIMEOUT_MS});
    const image = numbered(100);
    assert.equal(flasher.load('firmware.bin', image).ok, true);

    const end = await flasher.write();

    const lines = logLines(events);
    if (c.stopsAt) c = stopRow(c, lines);
    assert.equal(lines[0], 'Corvale found.');
    assert.equal(lines.length, c.lines.length + 1, lines.join('\n'));
    c.lines.forEach((line, i) => (line instanceof RegExp ? assert.match(lines[i + 1], line) : assert.equal(lines[i + 1], line)));
    assert.equal(end.result, c.result || 'failed');
    assert.equal(events.filter((event) => event.event === 'end').length, 1);
    if (c.error) (c.error instanceof RegExp ? assert.match(end.error, c.error) : assert.equal(end.error, c.error));
    if (c.hint) assert.match(end.hint, c.hint);
    if (c.lastSent !== undefined) {
      const sentPages = device.sent.filter((report) => report[1] === 0xfe).map((report) => report[2] | (report[3] << 8));
      assert.ok(Math.max(...sentPages) <= c.lastSent, `pages sent: ${sentPages}`);
    }
    if (end.result === 'done') {
      assert.deepEqual(device.image(100), image);
      assert.equal(device.ended, true);
    } else {
      assert.equal(device.ended, false, 'no end of transfer after a failed page');
    }
  });
}

test('without a Corvale it says so, and writes nothing', async () => {
  const hid = new FakeHid();
  const other = new FakeCorvale({vendorId: 0x046d, productId: 0xc52b});
  hid.plug(other);
  const {flasher, events} = await startFlasher(hid);
  flasher.load('firmware.bin', numbered(40));
  const end = await flasher.write();
  assert.deepEqual(logLines(events), ['Corvale not found.']);
  assert.equal(end.result, 'failed');
  assert.deepEqual(other.sent, []);
  assert.deepEqual(flasher.devices(), []);
});

test('a device the browser never opens ends the command as an open error', async () => {
  const hid = new FakeHid();
  const device = new FakeCorvale({openHangs: true});
  hid.plug(device);
  const {flasher, events} = await startFlasher(hid, {timeoutMs: 200});
  flasher.load('firmware.bin', numbered(40));
  const end = await flasher.write();
  assert.deepEqual(logLines(events), ['Corvale found.', 'Corvale open error.']);
  assert.equal(end.result, 'failed');
  assert.match(end.error, /did not open it within 200 ms/);
  assert.deepEqual(device.sent, []);
});

test('enter bootloader sends the one command to the chosen device', async () => {
  const hid = new FakeHid();
  const first = new FakeCorvale({productName: 'First'});
  const second = new FakeCorvale({productName: 'Second'});
  hid.plug(first);
  hid.plug(second);
  const {flasher, events} = await startFlasher(hid);
  const listed = flasher.devices();
  assert.deepEqual(listed.map((device) => device.name), ['First', 'Second']);

  const end = await flasher.enterBootloader(listed[1].path);

  assert.equal(end.result, 'done');
  assert.deepEqual(logLines(events), ['Corvale found.']);
  assert.deepEqual(first.sent, []);
  assert.equal(second.sent.length, 1);
  assert.equal(second.sent[0].length, 65);
  assert.deepEqual([...second.sent[0].subarray(0, 2)], [0x00, 0xff]);
});

// A file that fails leaves nothing to write: the user meant the new file,
// and the earlier one going out instead would be a surprise.
test('a file error names its line, and then nothing is written', async () => {
  const hid = new FakeHid();
  const device = new FakeCorvale();
  hid.plug(device);
  const {flasher} = await startFlasher(hid);
  const good = numbered(33);
  assert.equal(flasher.load('good.bin', good).pages, 2);

  const bad = new TextEncoder().encode(':0400000001020304F2\n:04000400AABBCCDD00\n:00000001FF\n');
  const refused = flasher.load('bad.hex', bad);
  assert.equal(refused.ok, false);
  assert.equal(refused.text, 'Firmware file error.');
  assert.match(refused.caption, /line 2/);

  const end = await flasher.write();
  assert.equal(end.result, 'failed');
  assert.equal(end.error, 'no firmware file chosen');
  assert.deepEqual(device.sent, []);
});

test('a HEX file and its raw bytes reach the device as the same bytes', async () => {
  const hid = new FakeHid();
  const device = new FakeCorvale();
  hid.plug(device);
  const {flasher} = await startFlasher(hid);
  const bytes = numbered(40);
  const record = (address, data) => {
    const body = [data.length, address >> 8, address & 0xff, 0, ...data];
    const sum = (0x100 - (body.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    return ':' + [...body, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
  };
  const hex = [record(0x0800, bytes.subarray(0, 16)), record(0x0810, bytes.subarray(16, 32)),
    record(0x0820, bytes.subarray(32)), ':00000001FF', ''].join('\r\n');

  const summary = flasher.load('app.hex', new TextEncoder().encode(hex));
  assert.deepEqual([summary.format, summary.base, summary.last, summary.length, summary.pages],
    ['ihex', 0x800, 0x827, 40, 2]);
  assert.equal((await flasher.write()).result, 'done');
  assert.deepEqual(device.image(40), bytes);
});

test('a second command or a new file while one runs is refused, not interleaved', async () => {
  const hid = new FakeHid();
  hid.plug(new FakeCorvale({faults: {0: 'silent'}}));
  const {flasher} = await startFlasher(hid, {timeoutMs: 200});
  flasher.load('firmware.bin', numbered(64));
  const running = flasher.write();
  await assert.rejects(flasher.enterBootloader(), /already running/);
  assert.throws(() => flasher.load('other.bin', numbered(32)), /command is running/);
  assert.equal((await running).result, 'failed');
});

// A file as the browser hands it over: read each time anew, and refused once
// it changed on disk since it was chosen, as Chromium does.
class ChosenFile {
  constructor(name, bytes) { this.name = name; this.bytes = bytes; this.readable = true; }
  async arrayBuffer() {
    if (!this.readable) throw new DOMException('The requested file could not be read', 'NotReadableError');
    return this.bytes.slice().buffer;
  }
}

// A device, and a 2-page file chosen and then changed by `change` before
// Write is pressed.
async function chooseThenChange(change) {
  const hid = new FakeHid();
  const device = new FakeCorvale();
  hid.plug(device);
  const {flasher, events} = await startFlasher(hid);
  const file = new ChosenFile('firmware.bin', numbered(64));
  assert.equal((await flasher.choose(file)).pages, 2);
  change(file);
  return {device, events, file, end: await flasher.write()};
}

test('a chosen file is read again for each write, as it is now', async (t) => {
  const cases = [
    {name: 'rebuilt since it was chosen', change: (file) => { file.bytes = numbered(64).map((b) => b ^ 0x5a); }, pages: 2},
    {name: 'unchanged', change: () => {}, pages: 2},
    {name: 'grown to three pages', change: (file) => { file.bytes = numbered(70); }, pages: 3},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {device, events, file, end} = await chooseThenChange(c.change);
      assert.equal(end.result, 'done');
      assert.deepEqual(device.image(file.bytes.length), file.bytes);
      const told = events.filter((event) => event.event === 'image');
      assert.equal(told.length, 2, 'chosen, then read again before the write');
      assert.equal(told[1].summary.pages, c.pages);
    });
  }
});

test('a chosen file that can no longer be read, or turned to text, is a file error and nothing is sent', async (t) => {
  const cases = [
    {name: 'unreadable', change: (file) => { file.readable = false; }, error: /^Firmware file error\. it changed on disk or moved since it was chosen: choose it again$/},
    {name: 'emptied', change: (file) => { file.bytes = new Uint8Array(0); }, error: /^Firmware file error\. the file is empty$/},
    {name: 'now a text file', change: (file) => { file.bytes = new TextEncoder().encode('Memory map\n'); }, error: /a text file/},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {device, events, end} = await chooseThenChange(c.change);
      assert.equal(end.result, 'failed');
      assert.match(end.error, c.error);
      assert.deepEqual(device.sent, [], 'neither the old image nor an end command');
      assert.equal(events.filter((event) => event.event === 'end').length, 1);
      assert.equal(events.filter((event) => event.event === 'image').at(-1).summary.ok, false);
    });
  }
});

// A file the browser takes `ms` to read.
class SlowFile extends ChosenFile {
  constructor(name, bytes, ms) { super(name, bytes); this.ms = ms; }
  async arrayBuffer() {
    await new Promise((resolve) => setTimeout(resolve, this.ms));
    return super.arrayBuffer();
  }
}

test('a reading overtaken by another choice or by a write never changes the image', async (t) => {
  await t.test('a slow file chosen before a quick one', async () => {
    const hid = new FakeHid();
    const device = new FakeCorvale();
    hid.plug(device);
    const {flasher, events} = await startFlasher(hid);
    const slow = flasher.choose(new SlowFile('old.bin', numbered(64), 50));
    const quick = new ChosenFile('new.bin', numbered(96));
    assert.equal((await flasher.choose(quick)).pages, 3);
    assert.equal((await slow).overtaken, true);
    const told = events.filter((event) => event.event === 'image');
    assert.deepEqual(told.map((event) => event.name), ['new.bin']);
    assert.equal((await flasher.write()).result, 'done');
    assert.deepEqual(device.image(96), quick.bytes);
  });
  await t.test('Write pressed while the chosen file is still read', async () => {
    const hid = new FakeHid();
    const device = new FakeCorvale();
    hid.plug(device);
    const {flasher, events} = await startFlasher(hid);
    const file = new SlowFile('firmware.bin', numbered(64), 30);
    const choosing = flasher.choose(file);
    const end = await flasher.write();
    await choosing;
    assert.equal(end.result, 'done');
    assert.deepEqual(device.image(64), file.bytes);
    assert.ok(events.filter((event) => event.event === 'image').every((event) => event.summary.ok));
  });
});

// A page draws between two pages by returning a promise with the progress:
// no page goes out until it settles, and one that fails ends nothing.
const turns = async (count) => {
  for (let turn = 0; turn < count; ++turn) await new Promise((resolve) => setImmediate(resolve));
};
for (const settle of ['resolves', 'rejects']) {
  test(`a drawing the page asks for holds the next page until it ${settle}`, async () => {
    const hid = new FakeHid();
    const device = new FakeCorvale();
    hid.plug(device);
    let release;
    let sentWhenHeld = -1;
    let asked;
    const askedToDraw = new Promise((resolve) => { asked = resolve; });
    const {flasher, events} = await startFlasher(hid, {
      listener: (event) => {
        if (event.event !== 'progress' || event.position !== 2) return undefined;
        sentWhenHeld = device.sent.length;
        asked();
        return new Promise((resolve, reject) => {
          release = settle === 'resolves' ? resolve : () => reject(new Error('the frame failed'));
        });
      },
    });
    const image = numbered(5 * 32);
    assert.equal(flasher.load('firmware.bin', image).ok, true);

    const writing = flasher.write();
    await askedToDraw;
    // Unheld, a page and its answer take a few turns of the event loop.
    await turns(200);
    assert.equal(device.sent.length, sentWhenHeld, 'a page went out while the page drew');
    release();
    const end = await writing;

    assert.equal(end.result, 'done', JSON.stringify(end));
    assert.deepEqual(logLines(events).filter((line) => line.startsWith('Page')), pages(0, 5, 5));
    assert.deepEqual([...device.image(image.length)], [...image]);
    assert.equal(device.ended, true);
  });
}

// A page whose listener throws loses nothing of the write: the engine goes on.
test('a listener that throws on every event of the engine ends no write', async () => {
  const hid = new FakeHid();
  const device = new FakeCorvale();
  hid.plug(device);
  const {flasher, events} = await startFlasher(hid, {listener: (event) => {
    if (['log', 'progress'].includes(event.event)) throw new Error('a page fault');
  }});
  const image = numbered(3 * 32);
  assert.equal(flasher.load('firmware.bin', image).ok, true);
  const errors = [];
  const consoleError = console.error;
  console.error = (...args) => errors.push(args.join(' '));
  try {
    const end = await flasher.write();
    assert.equal(end.result, 'done', JSON.stringify(end));
  } finally {
    console.error = consoleError;
  }
  assert.deepEqual([...device.image(image.length)], [...image]);
  assert.equal(device.ended, true);
  assert.deepEqual(logLines(events).filter((line) => line.startsWith('Page')), pages(0, 3, 3));
  assert.ok(errors.some((line) => line.includes('a page fault')), 'the fault is told on the console');
});
