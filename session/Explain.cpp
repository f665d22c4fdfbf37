// SPDX-License-Identifier: MIT
#include "session/Explain.h"

#include "messages/Messages.h"

namespace corvale {

// Turns failed transfers, enter-bootloader commands and device openings into an error and a hint.
// ExplainTransfer first settles the outcomes that do not hang on a page result, then picks the
// hint by page result; results with no advice of their own share the final return. Opening
// failures start from general advice, which the system's access hint may replace.
Explanation ExplainTransfer(const TransferResult& result, const TimeoutAdvice& advice) {
    // The count of accepted pages is also the number of the page that failed, as pages count from
    // 0: after pages 0, 1 and 2 the count is 3, and page 3 is the one reported.
    const std::uint32_t page = result.pagesAccepted;
    switch (result.outcome) {
    case TransferOutcome::Completed:
        return {};
    case TransferOutcome::EndOfTransferFailed:
        return {std::string("end of transfer: ") +
                    Describe(result.endFailure.value_or(LinkFailure::SystemError)),
                "every page was accepted, but the device was not told the image is complete: "
                "write it again"};
    case TransferOutcome::Interrupted:
        return {"interrupted at page " + std::to_string(page) + "/" +
                    std::to_string(result.pageCount),
                AfterStopHint(page)};
    case TransferOutcome::PageFailed:
        break;
    }
    std::string error = "page " + std::to_string(page) + ": " + Describe(result.pageResult);
    const std::string timeout = std::to_string(advice.timeout.count()) + " ms";
    switch (result.pageResult) {
    case PageResult::NoAnswer: {
        // A flash erase can take longer than the default wait.
        const std::string moreTime =
            "give it more time " + (advice.howToChange.empty()
                                        ? std::string("(a flash erase can be slow)")
                                        : advice.howToChange);
        // A board in its application takes pages and answers none.
        if (page == 0 && !advice.howToEnterBootloader.empty()) {
            return {error + " (timeout " + timeout + ")",
                    "no page was accepted: the board may be running its application rather "
                    "than its bootloader: " +
                        advice.howToEnterBootloader + "; or " + moreTime};
        }
        // Reached once a page has been accepted, or when the front end has no bootloader advice to
        // give; only the need to write again and the longer wait are suggested.
        return {error + " (timeout " + timeout + ")", AfterStopHint(page) + ", or " + moreTime};
    }
    case PageResult::WriteFailed:
        return {error + " (timeout " + timeout + ")", AfterStopHint(page)};
    case PageResult::DeviceGone:
        return {error,
                AfterStopHint(page, "connect it again, in its bootloader, and write the image "
                                    "again")};
    case PageResult::AnsweredTwice:
        return {error, AnsweredTwiceHint()};
    // Named one by one rather than under a default, so a compiler can warn when a new PageResult
    // is not handled here.
    case PageResult::Accepted:
    case PageResult::Refused:
    case PageResult::ShortAnswer:
    case PageResult::ReadFailed:
        break;
    }
    return {error, AfterStopHint(page)};
}

Explanation ExplainEnterBootloader(LinkFailure failure) {
    return {Describe(failure), "check that the device is still connected, then try again"};
}

Explanation ExplainOpenFailure(const DiscoveryFailure& failure, std::string_view accessHint) {
    Explanation explained{
        "cannot open " + failure.path + ": " + failure.openError.systemReason,
        "close other programs (or browser tabs) that use the device, then try again"};
    // Without an access hint the general advice stays, even when access was denied.
    if (failure.openError.failure == OpenFailure::AccessDenied && !accessHint.empty()) {
        explained.hint = accessHint;
    }
    return explained;
}

} // namespace corvale
