// SPDX-License-Identifier: MIT
// The files of tests/data/agreement through the page's logic: the verdict
// the table states, as corvale-flash and the window give it
// (tests/unit/agreement_test.cpp), and the device gets that image or
// nothing at all.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';
import {FakeCorvale, FakeHid} from './fake-hid.mjs';
import {startFlasher} from './engine.mjs';

const folder = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tests/data/agreement');
const cases = JSON.parse(readFileSync(path.join(folder, 'cases.json'), 'utf8'));

// A file as the browser hands one over.
const chosen = (name) => ({name, arrayBuffer: async () => new Uint8Array(readFileSync(path.join(folder, name))).buffer});

for (const c of cases) {
  test(`${c.file}: ${c.verdict}`, async () => {
    const hid = new FakeHid();
    const device = new FakeCorvale();
    hid.plug(device);
    const {flasher} = await startFlasher(hid);

    const summary = await flasher.choose(chosen(c.file));
    const end = await flasher.write();

    if (c.verdict === 'written') {
      assert.equal(summary.ok, true);
      assert.equal(end.result, 'done', end.error);
      const image = new Uint8Array(readFileSync(path.join(folder, c.image)));
      assert.deepEqual(device.image(image.length), image);
      assert.equal(device.ended, true);
    } else {
      assert.equal(summary.ok, false);
      assert.equal(summary.text, 'Firmware file error.');
      assert.ok(summary.caption.includes(c.reason), summary.caption);
      assert.equal(end.result, 'failed');
      assert.deepEqual(device.sent, [], 'not even an end command');
    }
  });
}
