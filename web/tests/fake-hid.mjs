// SPDX-License-Identifier: MIT
// A Corvale and navigator.hid as the browser shows them to a page, with the
// faults a real one has: a refused page, silence, an unplug in the middle,
// an answer sent twice (at once, or late), a short answer. The device keeps what it was sent,
// as the virtual device's record does.
import {nodeClock} from '../page/clock.js';

export const PAGE_SIZE = 32;
const WRITE_PAGE = 0xfe;
const END_OF_TRANSFER = 0xfd;
const ACK = 0xff;

// Runs `run` in a task of its own `ms` after now (at 0, in the next task),
// by `clock` (web/page/clock.js), as a device answers a frame or two after
// a page, give or take a tenth of a millisecond, and costs the host nothing
// meanwhile. A timer that keeps to its time (a browser's, set from a task
// that is no timer's) does that; one that may fire late (Node's) is set for
// the bulk of the wait, and the last millisecond or two go by task after
// task (the host busy, as a device never makes it).
function later(clock, ms, run) {
  if (ms <= 0) {
    clock.nextTask().then(run);
  } else if (clock.timerLateMs === 0) {
    // Browsers make a timer set in a timer's task wait 4 ms at least once
    // such timers nest.
    clock.nextTask().then(() => setTimeout(run, ms));
  } else {
    const due = performance.now() + ms;
    const wait = () => {
      const left = due - performance.now();
      if (left <= 0) run();
      else if (left >= 2 + clock.timerLateMs) setTimeout(wait, Math.floor(left) - 1 - clock.timerLateMs);
      else clock.nextTask().then(wait);
    };
    wait();
  }
}

class FakeInputReportEvent extends Event {
  constructor(device, reportId, bytes) {
    super('inputreport');
    this.device = device;
    this.reportId = reportId;
    this.data = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
}

class FakeConnectionEvent extends Event {
  constructor(type, device) {
    super(type);
    this.device = device;
  }
}

// `faults`: page number -> what the device does with that page: 'refuse',
// 'silent', 'gone' (unplugged as it arrives), 'duplicate' (the answer sent
// twice in one task), 'late-duplicate' (the copy `lateMs` later, in a task of
// its own, holding up the answers after it), 'short' (a 40-byte answer), 'refused' (the browser refuses the
// write, the device stays), 'refused-then-gone' (the browser refuses the
// write and tells of the unplug a moment later, as Chromium does). Other
// pages are accepted. `answerMs`: how long after a page its answer comes,
// as a USB device answers a frame or two later (0: in the next task).
export class FakeCorvale extends EventTarget {
  // `openHangs`: open() never settles, as a browser stuck in its HID
  // service would leave it.
  constructor({productName = 'Corvale', vendorId = 0x0483, productId = 0xa046, faults = {}, hid = null,
    openHangs = false, lateMs = 20, answerMs = 0} = {}) {
    super();
    this.vendorId = vendorId;
    this.productId = productId;
    this.productName = productName;
    this.collections = [{usagePage: 0xff00, usage: 1}];
    this.opened = false;
    this.faults = faults;
    this.openHangs = openHangs;
    this.hid = hid;
    this.sent = []; // every report as the device got it: [reportId, ...64 bytes]
    this.pages = new Map(); // page number -> its 32 bytes
    this.ended = false;
    this.gone = false;
    this.lateMs = lateMs;
    this.answerMs = answerMs;
    this.answers = Promise.resolve(); // answers go out in order, one after another
  }

  // Runs `send` in a task of its own, `ms` after the answer before it went.
  answerLater(ms, send) {
    this.answers = this.answers.then(() => new Promise((resolve) => later(this.hid.clock, ms, () => {
      try {
        send();
      } finally {
        resolve(); // a failing answer must not hold up the ones after it
      }
    })));
  }

  async open() {
    if (this.openHangs) return new Promise(() => {});
    if (this.gone) throw new DOMException('Failed to open the device.', 'NotFoundError');
    this.opened = true;
  }

  async close() {
    this.opened = false;
  }

  async sendReport(reportId, data) {
    if (this.gone || !this.opened) throw new DOMException('Failed to write the report.', 'NotAllowedError');
    const bytes = new Uint8Array(data.buffer ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data);
    this.sent.push(Uint8Array.of(reportId, ...bytes));
    if (bytes[0] === END_OF_TRANSFER) this.ended = true;
    if (bytes[0] !== WRITE_PAGE) return;
    const page = bytes[1] | (bytes[2] << 8);
    const fault = this.faults[page] || null;
    if (fault === 'refused') throw new DOMException('Failed to write the report.', 'NotAllowedError');
    if (fault === 'refused-then-gone') {
      setTimeout(() => this.hid.unplug(this), 50);
      throw new DOMException('Failed to write the report.', 'NotAllowedError');
    }
    if (fault === 'gone') {
      this.hid.unplug(this);
      throw new DOMException('Failed to write the report.', 'NotAllowedError');
    }
    if (fault === 'silent') return;
    const accepted = fault !== 'refuse';
    if (accepted) this.pages.set(page, bytes.slice(3, 3 + PAGE_SIZE));
    const answer = new Uint8Array(fault === 'short' ? 40 : 64);
    answer[0] = WRITE_PAGE;
    answer[1] = accepted ? ACK : 0x00;
    // The browser hands input reports over as events of their own, after
    // the write's promise has settled.
    const times = fault === 'duplicate' ? 2 : 1;
    const send = () => this.dispatchEvent(new FakeInputReportEvent(this, 0, answer.slice()));
    this.answerLater(this.answerMs, () => {
      for (let i = 0; i < times; ++i) send();
    });
    if (fault === 'late-duplicate') this.answerLater(this.lateMs, send);
  }

  // The image as the device holds it: its pages in order, cut to `length`.
  image(length) {
    const out = new Uint8Array(length);
    for (const [page, bytes] of this.pages) {
      const at = page * PAGE_SIZE;
      if (at < length) out.set(bytes.subarray(0, Math.min(PAGE_SIZE, length - at)), at);
    }
    return out;
  }
}

// navigator.hid: the devices granted to the page, and what the chooser
// would grant (`choosable`). Its devices answer by `clock` (Node's unless
// told: the page's tests in a browser hand it the browser's).
export class FakeHid extends EventTarget {
  constructor({clock = nodeClock()} = {}) {
    super();
    this.clock = clock;
    this.granted = [];
    this.choosable = [];
    this.requests = [];
  }

  async getDevices() {
    return this.granted.filter((device) => !device.gone);
  }

  async requestDevice(options) {
    this.requests.push(options);
    const matches = this.choosable.filter((device) => options.filters.some((filter) =>
      device.vendorId === filter.vendorId && device.productId === filter.productId));
    for (const device of matches) {
      if (!this.granted.includes(device)) this.granted.push(device);
    }
    return matches;
  }

  plug(device, {granted = true} = {}) {
    device.hid = this;
    device.gone = false;
    if (granted) {
      if (!this.granted.includes(device)) this.granted.push(device);
      this.dispatchEvent(new FakeConnectionEvent('connect', device));
    } else {
      this.choosable.push(device);
    }
  }

  unplug(device) {
    device.gone = true;
    device.opened = false;
    this.dispatchEvent(new FakeConnectionEvent('disconnect', device));
  }
}
