// SPDX-License-Identifier: MIT
// A Corvale device made real to a Linux kernel, for the end-to-end tests in
// virtual machines: the bootloader's logic is the VirtualDevice's, its
// faults and its record of what it received are this program's, and a
// Transport carries its reports. Two programs share it:
//
//   corvale-uhid    through uhid: the kernel's HID core and hidraw see a
//                   HID device, with no USB in the path
//   corvale-gadget  through a USB gadget (configfs, usb_f_hid) on a
//                   dummy_hcd controller: usbhid meets it on a USB bus, with
//                   its interrupt transfers, as a board on a port
//
//   PROGRAM --status FILE [--vendor HEX] [--product HEX] [--refuse-page K]
//           [--twice-page K [--copy-after MS]] [--silent] [--vanish-after K]
//           [--expect IMAGE] [--serial SN] [--report-size N]
//           [--application MS] [--answer-after MS] [--erase MS/K]
//
// On every end-of-transfer command it writes the image it rebuilt to
// FILE.image, appends "end" (or, with --expect, "end ok" / "end mismatch") to
// FILE and starts afresh for the next transfer. An enter-bootloader command
// appends "enter-bootloader". A page it refuses appends "refused page K", and
// any page sent after that "page K after a refused page".
//
// --application plays a board running its application: pages go unanswered,
// and the enter-bootloader command takes it off the bus ("restarting" in
// FILE) until its bootloader comes back MS milliseconds later with the same
// numbers and serial ("bootloader back"), as a USB device re-enumerates.
//
// --answer-after makes every answer take MS milliseconds, as a device on a
// bus takes its time; --erase makes the answer of every K-th page (0, K,
// 2K...; K = 0: page 0 alone) take MS milliseconds instead, as a bootloader
// that erases flash as the pages come (or the whole application area first).
//
// --twice-page answers page K a second time, MS milliseconds (default 20)
// after the first answer; meanwhile the device takes nothing else, so the
// copy reaches the host after its next page and ahead of that page's answer.
//
// SIGTERM or SIGINT takes the device off the bus and ends the program: a
// pull.
#pragma once

#include "protocol/Report.h"

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvale::kernel {

struct Settings {
    std::string status;
    std::string expect;
    unsigned vendor = 0x0483;
    unsigned product = 0xA046;
    int refusePage = -1;
    int twicePage = -1;
    unsigned copyAfterMs = 20;
    int vanishAfter = -1;
    bool silent = false;
    std::string serial;
    unsigned reportSize = 64;
    int applicationMs = -1; // starts in its application when >= 0
    unsigned answerAfterMs = 0;
    unsigned eraseMs = 0;
    unsigned eraseEvery = 0;
};

// The device's options, the same for every transport.
void AddOptions(CLI::App& app, Settings& settings);

// The report descriptor of a Corvale: a vendor-defined collection with one
// input and one output report of `reportSize` bytes and no report IDs.
std::vector<std::uint8_t> ReportDescriptor(unsigned reportSize);

// How the device's reports reach a kernel.
class Transport {
public:
    virtual ~Transport() = default;
    // The device comes on the bus (first plug, or back from a restart).
    virtual bool Plug() = 0;
    // The device leaves the bus, as pulled out; Plug brings it back.
    virtual void Pull() = 0;
    // The descriptor to wait on for the host's next output report.
    virtual int Fd() const = 0;
    // The output report waiting on Fd (without a report ID), into `report`:
    // its length, 0 for an event that is no report, -1 when the transport
    // has ended.
    virtual int ReadOutput(std::span<std::uint8_t> report) = 0;
    // One input report (without a report ID) to the host.
    virtual void SendInput(std::span<const std::uint8_t> report) = 0;
    // Returns once what was sent has reached the host (or soon after, when
    // it does not come for it): before a pull, so that the last answer
    // crosses as it would from a board pulled just after it.
    virtual void Flush() {}
};

// SIGTERM and SIGINT end the program (StopRequested), before the device
// is made: a transport takes down what it made on the way out.
void CatchStopSignals();

// Whether a signal asked the program to end: a transport's long wait
// gives up then.
bool StopRequested();

// Plugs the device in over `transport` and plays it until a signal ends
// the program or the device vanishes; the exit code.
int Serve(Transport& transport, const Settings& settings);

} // namespace corvale::kernel
