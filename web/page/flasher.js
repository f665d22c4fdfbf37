// SPDX-License-Identifier: MIT
// The page's logic without its HTML: the engine (corvale-engine.mjs, the
// native programs' engine in WebAssembly), the devices the browser lets the
// page use, the chosen image and the two commands. app.js draws it; the
// tests drive it under Node with a fake navigator.hid.
import {browserClock} from './clock.js';
import CorvaleEngine from './corvale-engine.mjs';

// The Corvale's USB ids, as the browser's chooser and getDevices() filter.
export const CORVALE_FILTER = Object.freeze({vendorId: 0x0483, productId: 0xa046});

const isCorvale = (device) =>
  device.vendorId === CORVALE_FILTER.vendorId && device.productId === CORVALE_FILTER.productId;

export class Flasher {
  // `hid`: navigator.hid. `listener(event)` gets every event of the engine
  // ({event: 'log' | 'progress' | 'end', ...}) and {event: 'devices'} when
  // the list of devices changes. A promise it returns for a progress event
  // holds the engine's next page until it settles: a page that draws then
  // draws between two pages, not while the engine waits on an answer.
  // `clock`: the event loop the engine waits on (clock.js; the page's is the
  // browser's). `engineOptions` go to the engine's module (the tests hand it
  // the .wasm's bytes as wasmBinary).
  static async create(hid, listener, {clock = browserClock(), ...engineOptions} = {}) {
    const flasher = new Flasher(hid, listener);
    flasher.engine = await CorvaleEngine({...engineOptions, corvaleClock: clock,
      onEvent: (event) => listener(event)});
    const links = flasher.engine.corvaleHid;
    links.watch(hid);
    const changed = () => listener({event: 'devices'});
    hid.addEventListener('connect', changed);
    hid.addEventListener('disconnect', changed);
    // Devices granted on an earlier visit, present now: no chooser needed.
    for (const device of await hid.getDevices()) {
      if (isCorvale(device)) links.learn(device);
    }
    changed();
    return flasher;
  }

  constructor(hid, listener) {
    this.hid = hid;
    this.listener = listener;
    this.busy = false;
    this.file = null; // the chosen file ({name, arrayBuffer()}), read again for each write
  }

  // The Corvales present that the page may use, in the order it learned
  // of them: {path, name, serial}.
  devices() {
    return this.engine.corvaleHid.devices()
      .filter(({device}) => isCorvale(device))
      .map(({path, device}) => ({path, name: device.productName || 'Corvale', serial: device.serialNumber || ''}));
  }

  // Asks the user (the browser's chooser) for more Corvales. Needs a click
  // or a key press on the page: browsers refuse it otherwise.
  async connect() {
    const granted = await this.hid.requestDevice({filters: [CORVALE_FILTER]});
    for (const device of granted) {
      if (isCorvale(device)) this.engine.corvaleHid.learn(device);
    }
    this.listener({event: 'devices'});
    return granted.length;
  }

  // Makes `bytes`, the content of a file called `name`, the image to
  // write, as corvale-flash would load it: returns its summary
  // ({ok: true, format, title, base, last, length, pages, crc32}) or the
  // file error ({ok: false, text, caption}), and then no image at all.
  load(name, bytes) {
    // A write reads its image page by page: never change it under one.
    if (this.busy) throw new Error('a command is running: choose the file again when it has ended');
    this.file = null; // these bytes, not a file to read again
    return this.loadNow(name, bytes);
  }

  loadNow(name, bytes) {
    const engine = this.engine;
    const data = engine._malloc(Math.max(1, bytes.length));
    if (!data) return {ok: false, text: 'Firmware file error.', caption: 'not enough memory to read it'};
    try {
      engine.HEAPU8.set(bytes, data);
      const answer = engine.ccall('corvale_load', 'number', ['string', 'number', 'number'],
        [name, data, bytes.length]);
      return JSON.parse(engine.UTF8ToString(answer));
    } finally {
      engine._free(data);
    }
  }

  // How long one report may take each way (5000 ms, as the native programs).
  setTimeout(milliseconds) {
    this.engine.ccall('corvale_set_timeout', null, ['number'], [milliseconds]);
  }

  enterBootloader(path = '') {
    return this.run('corvale_enter_bootloader', path);
  }

  // Makes `file` (a File, or anything with a name and arrayBuffer()) the
  // one to write: reads it, loads it and resolves to its summary, as load().
  async choose(file) {
    if (this.busy) throw new Error('a command is running: choose the file again when it has ended');
    this.file = file;
    return this.read();
  }

  // No image to write any more (another is on its way): the engine keeps
  // none, and Write finds nothing.
  forget() {
    if (this.busy) throw new Error('a command is running: choose the file again when it has ended');
    this.file = null;
    this.loadNow('', new Uint8Array(0));
  }

  // Makes a file that is no image to write (a download that failed its
  // check) the chosen one: the engine keeps no image, and the file error is
  // told as a reading's would be.
  refuse(name, caption) {
    if (this.busy) throw new Error('a command is running: choose the file again when it has ended');
    this.file = null;
    this.loadNow(name, new Uint8Array(0));
    const summary = {ok: false, text: 'Firmware file error.', caption};
    this.listener({event: 'image', name, summary});
    return summary;
  }

  // Reads the chosen file as it is now. A browser refuses to read a file
  // that changed since it was chosen: that is a file error, never the old
  // image. Every reading that counts is told as {event: 'image', name,
  // summary}; one overtaken while the file was read is dropped unheard.
  async read(forWrite = false) {
    const file = this.file;
    let bytes = null;
    let failure = null;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      failure = error;
    }
    // Another file chosen meanwhile is the one that counts, and a write
    // begun meanwhile reads its image itself: the engine is left alone.
    if (this.file !== file || (this.busy && !forWrite)) {
      return {ok: false, overtaken: true, text: 'Firmware file error.',
        caption: 'another file or a command came first: choose the file again'};
    }
    let summary;
    if (failure) {
      this.loadNow(file.name, new Uint8Array(0)); // no image to write after this
      summary = {ok: false, text: 'Firmware file error.',
        // Chromium's word for a file changed on disk since it was chosen.
        caption: forWrite && failure.name === 'NotReadableError'
          ? 'it changed on disk or moved since it was chosen: choose it again'
          : `it cannot be read (${failure.message}): choose it again`};
    } else {
      summary = this.loadNow(file.name, bytes);
    }
    this.listener({event: 'image', name: file.name, summary});
    return summary;
  }

  // Writes the chosen file as it is now: a firmware rebuilt since it was
  // chosen is written as rebuilt, with its summary told first.
  async write(path = '') {
    if (this.busy) throw new Error('a command is already running');
    if (this.file) {
      this.busy = true;
      let summary;
      try {
        summary = await this.read(true);
      } finally {
        this.busy = false;
      }
      if (!summary.ok) {
        const end = {event: 'end', command: 'write', result: 'failed', fileError: true,
          error: `${summary.text} ${summary.caption}`,
          hint: summary.caption.endsWith('choose it again') ? '' : 'choose the firmware file again'};
        this.listener(end);
        return end;
      }
    }
    return this.run('corvale_write', path);
  }

  // Runs one command and resolves to its end event. One at a time: the
  // engine is suspended while a report moves, and a second command would
  // share its link.
  async run(command, path) {
    if (this.busy) throw new Error('a command is already running');
    this.busy = true;
    let end = null;
    const previous = this.engine.onEvent;
    this.engine.onEvent = (event) => {
      if (event.event === 'end') end = event;
      return previous(event);
    };
    try {
      await this.engine.ccall(command, null, ['string'], [path], {async: true});
    } finally {
      this.engine.onEvent = previous;
      this.busy = false;
    }
    return end;
  }
}
