// SPDX-License-Identifier: MIT
// Why a command failed and what to try next, in the same words from the
// window's neighbours, corvale-flash and the page: each front end shows an
// Explanation, none writes its own.
#pragma once

#include "device/HidDevice.h"
#include "protocol/DeviceLink.h"
#include "protocol/FirmwareTransfer.h"

#include <chrono>
#include <string>
#include <string_view>

namespace corvale {

struct Explanation {
    std::string error; // "page 3: the device did not answer in time (timeout 5000 ms)"
    std::string hint;  // "the device now holds part of the new image: write it again"
};

// How a front end lets its user give a slow device more time, said after
// "give it more time": corvale-flash "with --timeout MS (now 5000 ms)".
// Empty where the user cannot: the reason (a flash erase) is said instead.
struct TimeoutAdvice {
    std::chrono::milliseconds timeout;
    std::string howToChange;
    // How this front end switches a board to its bootloader ("write it with
    // --enter-bootloader"): a board that never answers its first page most
    // likely runs its application. Empty where that was done already.
    std::string howToEnterBootloader = {};
};

// A transfer that did not complete: which page, why, what the device now
// holds and what to do. Completed transfers need no explanation: empty.
Explanation ExplainTransfer(const TransferResult& result, const TimeoutAdvice& advice);

// An enter-bootloader report that did not go out.
Explanation ExplainEnterBootloader(LinkFailure failure);

// A device that was found but could not be opened; `accessHint` is the
// system's advice for a device this user may not open, where it has one.
Explanation ExplainOpenFailure(const DiscoveryFailure& failure, std::string_view accessHint);

} // namespace corvale
