// SPDX-License-Identifier: MIT
// The page loop of a firmware transfer: an image cut into kPageSize pages,
// sent in ascending order, one exchange each, then the end command. It knows
// bytes and outcomes only; whoever shows the transfer (the window, the
// command line) follows it through a TransferObserver.
#pragma once

#include "protocol/Bootloader.h"
#include "protocol/DeviceLink.h"

#include <cstdint>
#include <optional>
#include <span>

namespace corvale {

// Pages needed for an image of `imageSize` bytes; a last, partial page counts.
std::uint32_t PageCountFor(std::uint32_t imageSize);

// What a transfer tells while it runs, in this order:
//   TransferStarted, then PageWritten for each accepted page, then exactly
//   one of: PageFailed (the transfer stops there), TransferInterrupted (the
//   observer asked to stop), EndOfTransferSent or EndOfTransferFailed.
// Pages count from 0; `pageCount` is the number of pages of the image.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    virtual void TransferStarted(std::uint32_t pageCount) = 0;
    virtual void PageWritten(std::uint32_t page, std::uint32_t pageCount) = 0;
    virtual void PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult cause) = 0;
    virtual void EndOfTransferSent() = 0;
    virtual void EndOfTransferFailed(LinkFailure cause) = 0;

    // Asked before every page: false stops the transfer before that page,
    // with nothing more sent (no end command either).
    virtual bool KeepGoing() { return true; }
    virtual void TransferInterrupted(std::uint32_t /*page*/, std::uint32_t /*pageCount*/) {}
};

enum class TransferOutcome {
    Completed,           // every page accepted and the end command written
    PageFailed,          // a page was refused or its exchange failed
    Interrupted,         // the observer stopped the transfer between pages
    EndOfTransferFailed, // every page accepted, but the end command not written
};

struct TransferResult {
    TransferOutcome outcome = TransferOutcome::Completed;
    std::uint32_t pageCount = 0;
    // Pages accepted, which is also the page the transfer stopped at when it
    // did not complete.
    std::uint32_t pagesAccepted = 0;
    PageResult pageResult = PageResult::Accepted; // the failed page's, if any
    std::optional<LinkFailure> endFailure;        // the end command's, if it failed
};

// Sends `image` (at most kMaxImageSize bytes; the caller's file checks see
// to that) page by page. Every answer is read and judged in order: a refusal
// fails the page it is read at, and so does an answer found waiting before a
// page goes out (AnsweredTwice: some page was answered twice). A page counts
// as soon as its answer accepts it, unless that answer came out of the
// device's rhythm, which is what a copy looks like: then the page counts only
// once the link stayed quiet a little while (see Rhythm in the .cpp). After
// the last page the link stays quiet until that page's own answer can no
// longer be on its way, and only then goes the end command: a copy taken
// for an answer fails the write at the next page or there, never lets it
// end in success. A last, partial page is completed with zeros, so
// the device never gets bytes from beyond the image. An empty image sends no
// page and then the end command.
TransferResult SendFirmware(DeviceLink& link, std::span<const std::uint8_t> image,
                            TransferObserver& observer);

} // namespace corvale
