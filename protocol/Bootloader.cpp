// SPDX-License-Identifier: MIT
#include "protocol/Bootloader.h"

namespace corvale {

namespace {

// Only a vanished device keeps its own result; a timeout, a short transfer, a closed link and a
// system error all mean that the page did not go out whole.
PageResult WriteFailure(LinkFailure failure) {
    return failure == LinkFailure::Gone ? PageResult::DeviceGone : PageResult::WriteFailed;
}

PageResult ReadFailure(LinkFailure failure) {
    switch (failure) {
    case LinkFailure::Timeout:
        return PageResult::NoAnswer;
    case LinkFailure::Gone:
        return PageResult::DeviceGone;
    case LinkFailure::ShortTransfer:
        return PageResult::ShortAnswer;
    // A link that is not open has no PageResult of its own and is reported as ReadFailed, like a
    // system error.
    case LinkFailure::NotOpen:
    case LinkFailure::SystemError:
        break;
    }
    return PageResult::ReadFailed;
}

} // namespace

PageResult WritePage(DeviceLink& link, PageData data, std::uint16_t pageNumber) {
    // This must come before the write: afterwards, the count could include this page's own answer.
    if (link.DropQueuedAnswers() > 0) {
        return PageResult::AnsweredTwice;
    }

    if (const LinkResult written = link.WriteReport(BuildWritePageReport(data, pageNumber));
        !written) {
        // Returning here skips the read, which could otherwise wait out the whole timeout for an
        // answer to a page not sent whole.
        return WriteFailure(written.error());
    }

    Report answer{};
    if (const LinkResult read = link.ReadReport(answer); !read) {
        return ReadFailure(read.error());
    }
    return IsPageAccepted(answer) ? PageResult::Accepted : PageResult::Refused;
}

LinkResult SendEnterBootloader(DeviceLink& link) {
    return link.WriteReport(BuildCommandReport(kCmdEnterBootloader));
}

// SendFirmware calls this once every page is accepted, and straight away for an empty image.
LinkResult SendEndOfTransfer(DeviceLink& link) {
    return link.WriteReport(BuildCommandReport(kCmdEndOfTransfer));
}

} // namespace corvale
