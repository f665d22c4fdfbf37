// SPDX-License-Identifier: MIT
// The JavaScript half of WebHidLink (WebHidLink.h): the HIDDevice objects
// the page knows of, numbered in the order it learned of them, and for each
// open link the input reports that arrived and were not read yet. WebHID
// delivers input reports as events whether anyone waits or not, so they are
// queued here, as a HID driver queues them, and the engine's reads take
// them in order. The event loop's clock is the one whoever started the
// engine handed it (Module.corvaleClock: web/page/clock.js).
Module.corvaleHid = (() => {
  // What a call ends with, as WebHidLink.cpp names it (it tells them
  // before its first call): ok, waiting, gone, short, notOpen, and refused
  // (the browser refused a write and has told of no unplug yet: it tells
  // of the refusal first, so the engine waits out its timeout for the
  // unplug before it calls the refusal a failure of its own).
  let status = null;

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
  function waitOnLink(link, ms) {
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

  function clock() {
    if (!Module.corvaleClock) throw new Error('the engine was started without Module.corvaleClock');
    return Module.corvaleClock;
  }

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
      if (link.write && link.write.status === null) link.write.status = status.gone;
      wake(link);
    }
  }

  return {
    // The codes of WebHidLink.cpp, told once before any call.
    useStatus(codes) {
      status = codes;
    },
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
      if (!link) return status.notOpen;
      if (link.gone) return status.gone;
      const write = {status: null, refused: false};
      link.write = write;
      let sent;
      try {
        sent = link.device.sendReport(report[0], report.subarray(1));
      } catch (error) {
        sent = Promise.reject(error);
      }
      sent.then(() => {
        if (write.status === null) write.status = status.ok;
        wake(link);
      }, () => {
        write.refused = true;
        wake(link);
      });
      return status.ok;
    },

    async writeWait(number, ms) {
      const link = links.get(number);
      if (!link || !link.write) return status.notOpen;
      if (link.write.status === null) await waitOnLink(link, ms);
      if (link.write.status !== null) return link.write.status;
      return link.write.refused ? status.refused : status.waiting;
    },

    // `store` takes one whole answer and says whether it was whole.
    async read(number, ms, store) {
      const link = links.get(number);
      if (!link) return status.notOpen;
      if (link.queue.length === 0 && !link.gone) await waitOnLink(link, ms);
      if (link.queue.length > 0) return store(link.queue.shift()) ? status.ok : status.short;
      return link.gone ? status.gone : status.waiting;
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
      const {nextTask, timerLateMs, held} = clock();
      for (let turn = 0; !over() && (turn < 2 || performance.now() < deadline); ++turn) {
        // Browsers make a timer wait 4 ms at least once five are nested, each
        // set in the one before's task: it is set from a task of its own.
        await nextTask();
        const left = deadline - performance.now();
        if (!over() && left >= 1 + timerLateMs && !held()) await waitOnLink(link, Math.floor(left) - timerLateMs);
      }
      return link.queue.length > 0 || link.gone ? 1 : 0;
    },
  };
})();
