// SPDX-License-Identifier: MIT
// The JavaScript half of WebHidLink (WebHidLink.h): the HIDDevice objects
// the page knows of, numbered in the order it learned of them, and for each
// open link the input reports that arrived and were not read yet. WebHID
// delivers input reports as events whether anyone waits or not, so they are
// queued here, as a HID driver queues them, and the engine's reads take
// them in order.
Module.corvaleHid = (() => {
  // Kept in step with Status in WebHidLink.cpp.
  const OK = 0;
  const WAITING = 1;
  const GONE = 2;
  const SHORT = 3;
  const NOT_OPEN = 4;
  const SYSTEM_ERROR = 5;
  // The browser refused a write and has told of no unplug (yet): it tells
  // of the refusal first, so the engine waits out its timeout for the
  // unplug before it calls the refusal a failure of its own.
  const REFUSED = 6;

  const known = []; // {number, device, present}
  const links = new Map(); // link number -> open link
  let nextLink = 1;

  const entryOf = (device) => known.find((entry) => entry.device === device);
  const present = () => known.filter((entry) => entry.present);

  function wake(link) {
    const waiter = link.wake;
    link.wake = null;
    if (waiter) waiter();
  }

  // Resolves after `ms`, or sooner when something happens on the link.
  function pause(link, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        link.wake = null;
        resolve();
      }, Math.max(0, ms));
      link.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }

  // The next turn of the event loop, without a timer's millisecond: a
  // message to ourselves (Node's setImmediate where there is one).
  const nextTask = globalThis.setImmediate
    ? () => new Promise((resolve) => setImmediate(resolve))
    : (() => {
      const waiting = [];
      const channel = new MessageChannel();
      channel.port1.onmessage = () => waiting.shift()();
      return () => new Promise((resolve) => {
        waiting.push(resolve);
        channel.port2.postMessage(null);
      });
    })();

  const hidden = () => globalThis.document !== undefined && document.visibilityState === 'hidden';
  // How late a timer may fire: a browser's, set from a task that is no
  // timer's, keeps to a fraction of a millisecond; Node's count whole
  // milliseconds and may fire one late.
  const timerLateMs = globalThis.setImmediate ? 1 : 0;

  function learn(device) {
    let entry = entryOf(device);
    if (!entry) {
      entry = {number: known.length + 1, device, present: true};
      known.push(entry);
    }
    entry.present = true;
    return entry.number;
  }

  function forget(device) {
    const entry = entryOf(device);
    if (entry) entry.present = false;
    for (const link of links.values()) {
      if (link.device !== device) continue;
      link.gone = true;
      if (link.write && link.write.status === null) link.write.status = GONE;
      wake(link);
    }
  }

  return {
    // Follows the browser's list of granted devices as it changes.
    watch(hid) {
      hid.addEventListener('connect', (event) => learn(event.device));
      hid.addEventListener('disconnect', (event) => forget(event.device));
    },
    learn,
    forget,
    // The devices present, each with its path ("webhid:N").
    devices: () => present().map((entry) => ({path: `webhid:${entry.number}`, device: entry.device})),

    deviceCount: () => present().length,
    // The device's USB numbers as the browser gives them: [vendor, product].
    deviceIds(index) {
      const entry = present()[index];
      return entry ? [entry.device.vendorId, entry.device.productId] : null;
    },
    deviceField(index, field) {
      const entry = present()[index];
      if (!entry) return null;
      return field === 0 ? `webhid:${entry.number}` : entry.device.serialNumber || '';
    },

    // Opens device `number`, giving up after `timeoutMs`: a browser that
    // never settles open() must not hold the engine forever.
    async open(number, timeoutMs) {
      const entry = known.find((candidate) => candidate.number === number);
      if (!entry || !entry.present) return {link: -1, reason: 'the device is no longer there'};
      const device = entry.device;
      let timer;
      try {
        if (!device.opened) {
          const late = new Promise((resolve, reject) => {
            timer = setTimeout(() => reject(new Error(`the browser did not open it within ${timeoutMs} ms`)), timeoutMs);
          });
          await Promise.race([device.open(), late]);
        }
      } catch (error) {
        const denied = error && (error.name === 'NotAllowedError' || error.name === 'SecurityError');
        return {link: denied ? -2 : -3, reason: String(error && error.message || error)};
      } finally {
        clearTimeout(timer);
      }
      if (!entry.present) return {link: -1, reason: 'the device left while it was opened'};
      const link = {device, queue: [], wake: null, write: null, gone: false, listener: null};
      link.listener = (event) => {
        const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
        const report = new Uint8Array(data.length + 1);
        report[0] = event.reportId;
        report.set(data, 1);
        link.queue.push(report);
        wake(link);
      };
      device.addEventListener('inputreport', link.listener);
      const number_ = nextLink++;
      links.set(number_, link);
      return {link: number_, reason: ''};
    },

    close(number) {
      const link = links.get(number);
      if (!link) return;
      link.device.removeEventListener('inputreport', link.listener);
      links.delete(number);
      wake(link);
    },

    writeStart(number, report) {
      const link = links.get(number);
      if (!link) return NOT_OPEN;
      if (link.gone) return GONE;
      const write = {status: null, refused: false};
      link.write = write;
      let sent;
      try {
        sent = link.device.sendReport(report[0], report.subarray(1));
      } catch (error) {
        sent = Promise.reject(error);
      }
      sent.then(() => {
        if (write.status === null) write.status = OK;
        wake(link);
      }, () => {
        write.refused = true;
        wake(link);
      });
      return OK;
    },

    async writeWait(number, ms) {
      const link = links.get(number);
      if (!link || !link.write) return NOT_OPEN;
      if (link.write.status === null) await pause(link, ms);
      if (link.write.status !== null) return link.write.status;
      return link.write.refused ? REFUSED : WAITING;
    },

    // `store` takes one whole answer and says whether it was whole.
    async read(number, ms, store) {
      const link = links.get(number);
      if (!link) return NOT_OPEN;
      if (link.queue.length === 0 && !link.gone) await pause(link, ms);
      if (link.queue.length > 0) return store(link.queue.shift()) ? OK : SHORT;
      return link.gone ? GONE : WAITING;
    },

    // How many reports were waiting is the only sign of an answer sent
    // twice, so the count goes back with the emptied queue.
    drop(number) {
      const link = links.get(number);
      if (!link) return 0;
      const dropped = link.queue.length;
      link.queue.length = 0;
      return dropped;
    },

    // Reports arrive only while the engine waits: lets the event loop run for
    // `us` microseconds, ending early (1) when a report or an unplug comes,
    // or at once (-1) for a link that is not open. The engine pauses only
    // where an answer came out of the device's rhythm, and before the end
    // command (protocol/FirmwareTransfer.cpp says when), for a few
    // milliseconds: whole milliseconds go by on a timer, the part of one left
    // by task after task rather than a timer's rounding up. A hidden page's
    // timers fire once a second at most: there every part goes by task after
    // task.
    async pause(number, us) {
      const link = links.get(number);
      if (!link) return -1;
      const deadline = performance.now() + us / 1000;
      const over = () => link.queue.length > 0 || link.gone || !links.has(number);
      // Two turns of the event loop at least, however short the pause: a
      // report that arrived while the engine ran is handed over in a task
      // that may be queued behind the first of ours.
      for (let turn = 0; !over() && (turn < 2 || performance.now() < deadline); ++turn) {
        // Browsers make a timer wait 4 ms at least once five are nested, each
        // set in the one before's task: it is set from a task of its own.
        await nextTask();
        const left = deadline - performance.now();
        if (!over() && left >= 1 + timerLateMs && !hidden()) await pause(link, Math.floor(left) - timerLateMs);
      }
      return link.queue.length > 0 || link.gone ? 1 : 0;
    },
  };
})();
