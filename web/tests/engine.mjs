// SPDX-License-Identifier: MIT
// Where the tests find the built page (CORVALE_WEB_SITE, set by CTest), and
// the engine started under Node with a fake navigator.hid.
import {readFileSync} from 'node:fs';
import {fileURLToPath, pathToFileURL} from 'node:url';
import path from 'node:path';
import {webcrypto} from 'node:crypto';
import {nodeClock} from '../page/clock.js';

// What every browser has and Node 18 (Debian 12's) lacks: the page's check of
// a download uses crypto.subtle.
globalThis.crypto ??= webcrypto;

const here = path.dirname(fileURLToPath(import.meta.url));
export const SITE = process.env.CORVALE_WEB_SITE || path.join(here, '../../build/web/web/site');

// `listener(event)`, if given, sees every event after it is kept, and what
// it returns goes back to the engine.
export async function startFlasher(hid, {timeoutMs, listener = () => undefined} = {}) {
  const {Flasher} = await import(pathToFileURL(path.join(SITE, 'flasher.js')).href);
  const events = [];
  const flasher = await Flasher.create(hid, (event) => {
    events.push(event);
    return listener(event);
  }, {wasmBinary: readFileSync(path.join(SITE, 'corvale-engine.wasm')), clock: nodeClock()});
  if (timeoutMs) flasher.setTimeout(timeoutMs);
  return {flasher, events};
}

// The log lines among `events`.
export const logLines = (events) => events.filter((event) => event.event === 'log').map((event) => event.line);

// `length` bytes that differ from page to page and within one.
export function numbered(length) {
  return Uint8Array.from({length}, (_, i) => (i * 7 + (i >> 5)) & 0xff);
}
