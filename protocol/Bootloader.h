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
    // An answer came that no page was waiting for: some page was answered
    // twice, so an answer already taken may have been an earlier page's and
    // a verdict already given may be wrong.
    AnsweredTwice,
};

// Sends one page and judges the device's answer. An answer already queued
// on the link cannot be the answer to a page not sent yet: it is dropped,
// and since it means an earlier page was answered twice the page fails as
// AnsweredTwice with nothing sent. Answers left over from an earlier
// command are the caller's to drop before its first page.
PageResult WritePage(DeviceLink& link, PageData data, std::uint16_t pageNumber);

// One-way commands: nothing is read back. Done only when the whole report
// was written; the device's reaction cannot be observed.
LinkResult SendEnterBootloader(DeviceLink& link);
LinkResult SendEndOfTransfer(DeviceLink& link);

} // namespace corvale
