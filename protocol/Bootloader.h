// SPDX-License-Identifier: MIT
// The three bootloader operations, each one exchange over a DeviceLink.
// Reports are laid out as described in protocol/Report.h.
#pragma once

#include "protocol/DeviceLink.h"
#include "protocol/Report.h"

#include <cstdint>

namespace corvale {

// How one page exchange ended. Every value but Accepted fails the page.
enum class PageResult {
    Accepted,    // whole report sent, whole answer read, byte 2 == kPageAck
    Refused,     // whole answer read, but the device did not accept the page
    WriteFailed, // the report did not go out whole (short, failed or timed out)
    NoAnswer,    // the report went out, but no answer came within the timeout
    ShortAnswer, // an answer came back, but not whole
    DeviceGone,  // the device went away during the exchange
    ReadFailed,  // the system failed the read for another reason
};

// Sends one page and judges the device's answer. Answers already queued on
// the link are dropped first: none of them can be the answer to a page that
// has not been sent yet, and a stale kPageAck must never accept a page.
PageResult WritePage(DeviceLink& link, PageData data, std::uint16_t pageNumber);

// One-way commands: nothing is read back. Done only when the whole report
// was written; the device's reaction cannot be observed.
LinkResult SendEnterBootloader(DeviceLink& link);
LinkResult SendEndOfTransfer(DeviceLink& link);

} // namespace corvale
