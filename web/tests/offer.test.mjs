// SPDX-License-Identifier: MIT
// The firmware a site offers (firmware.json): the list read and checked as a
// vendor may get it wrong, and a download written only when it matches its
// SHA-256.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import {FakeCorvale, FakeHid} from './fake-hid.mjs';
import {numbered, SITE, startFlasher} from './engine.mjs';

const {readOffer, fetchChecked} = await import(pathToFileURL(path.join(SITE, 'offer.js')).href);

const BASE = 'https://updates.example/corvale/index.html';
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A site of `files` (address relative to the page -> body, or a status);
// `headers` go with each answer.
function site(files, headers = {}) {
  const asked = [];
  const fetchFn = async (url) => {
    asked.push(url);
    const name = new URL(url).href.slice(new URL('./', BASE).href.length);
    const body = files[name];
    if (body === undefined) return new Response('', {status: 404});
    if (typeof body === 'number') return new Response('', {status: body});
    return new Response(body, {headers});
  };
  return {fetchFn, asked};
}

const APP = numbered(100);
const entry = (fields) => ({name: 'sensor', version: '1.4.2', file: 'firmware/sensor.bin', sha256: sha256(APP), ...fields});
const listOf = (...entries) => JSON.stringify({firmware: entries});

const LISTS = [
  {name: 'two firmwares', list: listOf(entry(), entry({name: 'gateway', file: 'gw.hex'})),
    offered: [['sensor', 'sensor.bin', 'https://updates.example/corvale/firmware/sensor.bin'],
      ['gateway', 'gw.hex', 'https://updates.example/corvale/gw.hex']]},
  {name: 'no list: nothing offered, nothing said', list: undefined, offered: []},
  {name: 'an upper-case SHA-256', list: listOf(entry({sha256: sha256(APP).toUpperCase()})),
    offered: [['sensor', 'sensor.bin', 'https://updates.example/corvale/firmware/sensor.bin']]},
  {name: 'a list that cannot be fetched', list: 500, error: /could not be fetched \(HTTP 500\)/},
  {name: 'no JSON', list: '{"firmware": [', error: /is not JSON/},
  {name: 'no list in it', list: '{"files": []}', error: /no "firmware" list/},
  {name: 'an entry without its SHA-256', list: listOf(entry({sha256: undefined})), error: /entry 1 has no "sha256"/},
  {name: 'a SHA-256 too short', list: listOf(entry({sha256: 'abc'})), error: /SHA-256 of "sensor" is not 64 hexadecimal digits/},
  {name: 'one name twice', list: listOf(entry(), entry({version: '2'})), error: /"sensor" is given twice/},
  {name: 'a file on another site', list: listOf(entry({file: 'https://elsewhere.example/sensor.bin'})),
    error: /the file of "sensor" is on another site \(https:\/\/elsewhere\.example\)/},
  {name: 'a folder for a file', list: listOf(entry({file: 'firmware/'})), error: /names a folder/},
  {name: 'a file name that is no URL encoding', list: listOf(entry({file: 'firmware/100%.bin'})),
    error: /the file of "sensor" has a name that is not valid URL encoding/},
  // The service worker's copy, answered when the site cannot be reached.
  {name: 'the copy kept offline, kept on a known day', list: listOf(entry()),
    headers: {'X-Corvale-Kept': 'yes', 'X-Corvale-Kept-At': 'Wed, 16 Dec 2026 10:00:00 GMT', 'Date': 'Mon, 14 Dec 2026 08:00:00 GMT'},
    offered: [['sensor', 'sensor.bin', 'https://updates.example/corvale/firmware/sensor.bin']],
    keptFrom: Date.UTC(2026, 11, 16, 10)},
  {name: 'the copy kept offline, its day unknown', list: listOf(entry()),
    headers: {'X-Corvale-Kept': 'yes', 'Date': 'Mon, 14 Dec 2026 08:00:00 GMT'},
    offered: [['sensor', 'sensor.bin', 'https://updates.example/corvale/firmware/sensor.bin']], keptFrom: ''},
  {name: 'the site\'s own list, stamped by no one', list: listOf(entry()),
    headers: {'X-Corvale-Kept-At': 'Wed, 16 Dec 2026 10:00:00 GMT'},
    offered: [['sensor', 'sensor.bin', 'https://updates.example/corvale/firmware/sensor.bin']], keptFrom: null},
];

for (const c of LISTS) {
  test(`a site's list: ${c.name}`, async () => {
    const {fetchFn} = site(c.list === undefined ? {} : {'firmware.json': c.list}, c.headers);
    const offer = await readOffer(BASE, fetchFn);
    if (c.error) {
      assert.match(offer.error, c.error);
      assert.match(offer.error, /^The site's firmware list .*\.$/);
      assert.deepEqual(offer.firmware, [], 'nothing offered from a list that is wrong');
    } else {
      assert.equal(offer.error, '');
      assert.deepEqual(offer.firmware.map((f) => [f.name, f.fileName, f.url]), c.offered);
      const kept = offer.keptFrom instanceof Date ? offer.keptFrom.getTime() : (offer.keptFrom ?? null);
      assert.equal(kept, c.keptFrom ?? null, 'a list is said to be kept exactly when it is the kept copy');
    }
  });
}

const DOWNLOADS = [
  {name: 'the file as listed', body: APP, ok: true},
  {name: 'a file changed on the server', body: Uint8Array.from(APP, (b, i) => (i === 50 ? b ^ 1 : b)),
    caption: /does not match the SHA-256 the site gives for it/},
  {name: 'a download cut short', body: APP.slice(0, 64), caption: /does not match the SHA-256/},
  {name: 'a file gone from the server', body: undefined, caption: /could not be downloaded \(HTTP 404\)/},
  {name: 'a file redirected to another site', body: APP, from: 'https://cdn.elsewhere.example/sensor.bin',
    caption: /it is served from another site \(https:\/\/cdn\.elsewhere\.example\)/},
  {name: 'no network', body: new Error('Failed to fetch'), caption: /could not be downloaded \(Failed to fetch\)/},
];

for (const c of DOWNLOADS) {
  test(`a download: ${c.name}`, async () => {
    const {fetchFn} = site({'firmware.json': listOf(entry()), 'firmware/sensor.bin': c.body});
    const [offered] = (await readOffer(BASE, fetchFn)).firmware;
    const download = await fetchChecked(offered, async (url, init) => {
      if (c.body instanceof Error && url === offered.url) throw c.body;
      const response = await fetchFn(url, init);
      if (c.from) Object.defineProperty(response, 'url', {value: c.from});
      return response;
    });
    assert.equal(download.ok, Boolean(c.ok));
    if (c.ok) assert.deepEqual([...download.bytes], [...APP]);
    else assert.match(download.caption, c.caption);
  });
}

// Through the engine: the checked download is written byte for byte; a
// refused one leaves no image, so Write sends nothing.
test('an offered firmware is written as downloaded; a refused one sends nothing', async () => {
  const hid = new FakeHid();
  const device = new FakeCorvale();
  hid.plug(device);
  const {flasher} = await startFlasher(hid);
  const {fetchFn} = site({'firmware.json': listOf(entry()), 'firmware/sensor.bin': APP});
  const [offered] = (await readOffer(BASE, fetchFn)).firmware;
  const download = await fetchChecked(offered, fetchFn);
  const summary = await flasher.choose({name: offered.fileName, arrayBuffer: async () => download.bytes.slice().buffer});
  assert.equal(summary.ok, true);
  assert.equal((await flasher.write()).result, 'done');
  assert.deepEqual(device.image(100), APP);

  const sentBefore = device.sent.length;
  const refused = flasher.refuse('sensor.bin', 'it does not match the SHA-256 the site gives for it');
  assert.equal(refused.ok, false);
  const end = await flasher.write();
  assert.equal(end.result, 'failed');
  assert.equal(device.sent.length, sentBefore, 'nothing sent after a refused download');
});

// A vendor makes a site of the built page and its own files: the list it
// writes is one the page reads, and each file checks out.
const {makeSite} = await import(pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), '../make-site.mjs')).href);

test('a site made of the built page and a vendor\'s files offers them, each checking out', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'corvale-make-site-'));
  try {
    writeFileSync(path.join(work, 'app.hex'), ':0400000001020304F2\n:00000001FF\n');
    writeFileSync(path.join(work, 'boot.bin'), APP);
    const out = path.join(work, 'site');
    makeSite(SITE, out, [{name: 'sensor', version: '1.4.2', file: path.join(work, 'app.hex')},
      {name: 'gateway', version: '2.0.0-rc1', file: path.join(work, 'boot.bin')}]);
    assert.ok(existsSync(path.join(out, 'index.html')));
    assert.ok(existsSync(path.join(out, 'sw.js')));
    assert.ok(existsSync(path.join(SITE, 'package.json')), 'the built site tells Node its scripts are modules');
    assert.ok(!existsSync(path.join(out, 'package.json')), 'a site for browsers carries no package.json');
    const fromFolder = async (url) => {
      const name = new URL(url).pathname.slice(1);
      return existsSync(path.join(out, name)) ? new Response(readFileSync(path.join(out, name))) : new Response('', {status: 404});
    };
    const offer = await readOffer('https://updates.example/', fromFolder);
    assert.equal(offer.error, '');
    assert.deepEqual(offer.firmware.map((f) => [f.name, f.version, f.fileName]),
      [['sensor', '1.4.2', 'sensor-1.4.2.hex'], ['gateway', '2.0.0-rc1', 'gateway-2.0.0-rc1.bin']]);
    for (const entry of offer.firmware) assert.equal((await fetchChecked(entry, fromFolder)).ok, true, entry.name);

    const refusals = [
      [[{name: 'two words', version: '1', file: path.join(work, 'boot.bin')}], /firmware name "two words"/],
      [[{name: 'a', version: '1', file: path.join(work, 'missing.bin')}], /ENOENT/],
      [[], /no firmware given/],
      [[{name: 'a-1', version: '2', file: path.join(work, 'boot.bin')},
        {name: 'a', version: '1-2', file: path.join(work, 'boot.bin')}], /its file firmware\/a-1-2\.bin is another's/],
    ];
    for (const [firmware, says] of refusals) {
      assert.throws(() => makeSite(SITE, path.join(work, 'other'), firmware), says);
      assert.equal(existsSync(path.join(work, 'other')), false, 'nothing made');
    }
    writeFileSync(path.join(work, 'empty.bin'), '');
    assert.throws(() => makeSite(SITE, path.join(work, 'other'), [{name: 'a', version: '1', file: path.join(work, 'empty.bin')}]), /the file is empty/);
    assert.throws(() => makeSite(SITE, out, [{name: 'a', version: '1', file: path.join(work, 'boot.bin')}]), /already there/);
  } finally {
    rmSync(work, {recursive: true, force: true});
  }
});
