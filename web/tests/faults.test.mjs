// SPDX-License-Identifier: MIT
// The faults of tests/data/faults through the page's logic, over the fake
// device: each ends where the table says, with the lines, the error and
// the advice that corvale-flash and the window give for it
// (tests/unit/fault_table_test.cpp), and never as a success.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';
import {FakeCorvale, FakeHid} from './fake-hid.mjs';
import {logLines, numbered, startFlasher} from './engine.mjs';
import {hostSlowness} from './browser.mjs';

const table = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tests/data/faults/cases.json');
const cases = JSON.parse(readFileSync(table, 'utf8'));
const PAGES = 4;
// How long a page's answer is awaited: 300 ms on an idle machine, longer on
// a busy one, where a first page alone may take that long.
const TIMEOUT_MS = Math.round(300 * hostSlowness());

// The simulation's fault list ("refuse:2,stale:3") as the fake device takes
// it (page -> what it does with that page).
function fakeFaults(list) {
  const faults = {};
  for (const entry of list.split(',').filter(Boolean)) {
    const [name, argument] = entry.split(':');
    const page = Number(argument);
    switch (name) {
      case 'refuse': faults[page] = 'refuse'; break;
      case 'silent': faults[page] = 'silent'; break;
      case 'vanish': faults[page] = 'gone'; break;
      case 'short-answer': faults[page] = 'short'; break;
      // The answer before page N comes twice.
      case 'stale': faults[page - 1] = 'duplicate'; break;
      default: throw new Error(`no fake device fault for ${entry}`);
    }
  }
  return faults;
}

for (const c of cases) {
  test(`a device that ${c.name} (${c.faults || 'no fault'})`, async () => {
    const hid = new FakeHid();
    const device = new FakeCorvale({faults: fakeFaults(c.faults)});
    hid.plug(device);
    const {flasher, events} = await startFlasher(hid, {timeoutMs: TIMEOUT_MS});
    const image = numbered(100);
    assert.equal(flasher.load('firmware.bin', image).ok, true);

    const end = await flasher.write();

    const accepted = c.stops_at ?? PAGES;
    const expected = ['Corvale found.', ...Array.from({length: accepted}, (_, page) => `Page written: ${page}/${PAGES}`)];
    const lines = logLines(events);
    if (c.stops_at === null) {
      assert.match(lines.pop(), /^Firmware written: 100 bytes in 4 pages, /);
      assert.equal(end.result, 'done');
      assert.deepEqual(device.image(100), image);
      assert.equal(device.ended, true);
    } else {
      expected.push(`Page write error: ${c.stops_at}/${PAGES}`);
      assert.equal(end.result, 'failed');
      assert.equal(end.error, c.error.replace('{timeout}', String(TIMEOUT_MS)));
      assert.ok(end.hint.startsWith(c.hint), end.hint);
      assert.equal(device.ended, false, 'no end of transfer after a failed page');
      const sentPages = device.sent.filter((report) => report[1] === 0xfe).map((report) => report[2] | (report[3] << 8));
      assert.ok(Math.max(...sentPages) <= c.stops_at, `nothing past page ${c.stops_at} goes out: ${sentPages}`);
    }
    assert.deepEqual(lines, expected);
    assert.equal(events.filter((event) => event.event === 'end').length, 1);
  });
}
