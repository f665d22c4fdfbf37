// SPDX-License-Identifier: MIT
// The far end of a WebHID link for the link contract under Node: a Corvale
// as the browser shows it to a page, and a navigator.hid that tells of its
// unplugging. What the device is sent goes to the C++ peer
// (web_hid_link_test.cpp), which answers it.
// The link waits on Node's event loop here (web/page/clock.js's nodeClock:
// a script put before the engine imports nothing).
Module.corvaleClock = {
  nextTask: () => new Promise((resolve) => setImmediate(resolve)),
  timerLateMs: 1,
  held: () => false,
};

Module.contractPeer = (() => {
  const hid = new EventTarget();
  const devices = new Map(); // number -> fake HIDDevice
  let watched = false;

  class ConnectionEvent extends Event {
    constructor(type, device) {
      super(type);
      this.device = device;
    }
  }
  class InputReportEvent extends Event {
    constructor(device, reportId, data) {
      super('inputreport');
      this.device = device;
      this.reportId = reportId;
      this.data = new DataView(data.buffer, data.byteOffset, data.byteLength);
    }
  }

  function makeDevice(peer) {
    const device = new EventTarget();
    Object.assign(device, {
      vendorId: 0x0483, productId: 0xa046, productName: 'Corvale', opened: false, gone: false,
      async open() {
        if (device.gone) throw new DOMException('Failed to open the device.', 'NotFoundError');
        device.opened = true;
      },
      async close() { device.opened = false; },
      async sendReport(reportId, data) {
        if (device.gone) throw new DOMException('Failed to write the report.', 'NotAllowedError');
        const report = new Uint8Array(data.length + 1);
        report[0] = reportId;
        report.set(data, 1);
        const at = Module._malloc(report.length);
        HEAPU8.set(report, at);
        Module._contract_peer_received(peer, at, report.length);
        Module._free(at);
      },
    });
    return device;
  }

  return {
    // A device for peer `peer`, known to the link's JavaScript half;
    // returns its path.
    plug(peer) {
      if (!watched) {
        Module.corvaleHid.watch(hid);
        watched = true;
      }
      const device = makeDevice(peer);
      devices.set(peer, device);
      const number = Module.corvaleHid.learn(device);
      return number;
    },
    // An input report of `length` bytes, report ID first, as the browser
    // delivers one: at once to whoever listens.
    send(peer, bytes, length) {
      const device = devices.get(peer);
      if (!device || device.gone) return;
      device.dispatchEvent(new InputReportEvent(device, bytes[0], bytes.slice(1, length)));
    },
    // The same, `ms` later, in a task of its own.
    sendAfter(peer, bytes, ms) {
      setTimeout(() => Module.contractPeer.send(peer, bytes, bytes.length), ms);
    },
    unplug(peer) {
      const device = devices.get(peer);
      if (!device || device.gone) return;
      device.gone = true;
      device.opened = false;
      hid.dispatchEvent(new ConnectionEvent('disconnect', device));
    },
    unplugAfter(peer, ms) {
      setTimeout(() => Module.contractPeer.unplug(peer), ms);
    },
    remove(peer) { devices.delete(peer); },
  };
})();
