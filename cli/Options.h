// SPDX-License-Identifier: MIT
// The parsed command line of corvale-flash.
#pragma once

#include "protocol/DeviceLink.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvale::cli {

struct Options {
    std::string command; // its name, as typed ("write", "list", ...)
    std::string file;
    std::string output; // convert's OUT; "-" for standard output
    std::string format; // a format's name (raw, ihex...); empty: by name, else by content
    std::optional<std::uint64_t> base;
    std::uint8_t fill = 0xFF;
    bool fillGiven = false;
    std::string device; // empty: the first Corvale device
    std::string serial; // empty: any serial number
    std::chrono::milliseconds timeout{DeviceLink::kDefaultTimeout};
    std::chrono::milliseconds wait{0}; // how long to keep looking for a device
    bool simulate = false;
    std::string simulation; // the fault list of --simulate=FAULTS, checked
    bool quiet = false;
    bool all = false;
    bool enterBootloader = false; // write: restart a board from its application first
    bool json = false;
    std::string log;        // --log: the production log records are appended to
    unsigned jobs = 0;      // --jobs: boards a station writes at once; 0: every one plugged in
    std::string usageError; // why the command line was refused, when it was
};

} // namespace corvale::cli
