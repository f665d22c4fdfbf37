// SPDX-License-Identifier: MIT
#include "protocol/FirmwareTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;

// How long this device takes to answer a page, as the transfer has seen it:
// the longest of its last answers, so that one slow page (a flash erase, a
// busy machine) is allowed for without slowing the rest for long.
class AnswerTime {
public:
    void Saw(Clock::duration took) {
        recent_[next_] = took;
        next_ = (next_ + 1) % recent_.size();
    }

    // Until when the answer to a page sent at `sent` and answered at
    // `answered` may still come. A copy read in its place may have come at
    // any time; the page's own answer comes about as long after the page as
    // answers take: a quarter longer, for the jitter of a busy machine, and
    // at least a USB frame (1 ms) longer, for a bus's (a device answering
    // quicker than a frame is on no bus). Right behind the copy, it comes a
    // frame after it.
    Clock::time_point Horizon(Clock::time_point sent, Clock::time_point answered) const {
        const Clock::duration longest = Longest();
        const Clock::duration frame =
            std::min(longest, Clock::duration{std::chrono::milliseconds{1}});
        return std::max(sent + longest + std::max(longest / 4, frame), answered + frame);
    }

    Clock::duration Longest() const { return *std::max_element(recent_.begin(), recent_.end()); }

private:
    std::array<Clock::duration, 16> recent_{};
    std::size_t next_ = 0;
};

// An answer carries no page number, so an accepting answer may be an earlier
// page's, sent twice and delivered late. Then this page's own answer is still
// on its way: the verdict stands only once the link stays quiet until it
// would have come. One that comes instead fails the page. The next page's
// own check covers a late one; after the last page nothing does, so the
// link is given as long again before the end command.
PageResult Settle(DeviceLink& link, Clock::time_point sent, AnswerTime& answerTime, bool last) {
    const Clock::time_point answered = Clock::now();
    answerTime.Saw(answered - sent);
    Clock::time_point quietUntil = answerTime.Horizon(sent, answered);
    if (last) {
        quietUntil += answerTime.Longest();
    }
    quietUntil = std::min(quietUntil, answered + link.Timeout());
    // Shorter than a system can sleep: only a device in this process answers
    // that fast, and its answers arrive as it sends them.
    constexpr std::chrono::microseconds kShortestPause{50};
    if (quietUntil - answered >= kShortestPause) {
        link.Pause(std::chrono::ceil<std::chrono::microseconds>(quietUntil - answered));
    }
    return link.DropQueuedAnswers() > 0 ? PageResult::AnsweredTwice : PageResult::Accepted;
}

} // namespace

std::uint32_t PageCountFor(std::uint32_t imageSize) {
    constexpr auto pageSize = static_cast<std::uint32_t>(kPageSize);
    return imageSize / pageSize + (imageSize % pageSize != 0 ? 1u : 0u);
}

TransferResult SendFirmware(DeviceLink& link, std::span<const std::uint8_t> image,
                            TransferObserver& observer) {
    TransferResult result;
    result.pageCount = PageCountFor(static_cast<std::uint32_t>(image.size()));
    observer.TransferStarted(result.pageCount);
    // Whatever waits now answered an earlier command: no verdict of this
    // transfer depends on it.
    link.DropQueuedAnswers();

    AnswerTime answerTime;
    for (std::uint32_t page = 0; page < result.pageCount; ++page) {
        if (!observer.KeepGoing()) {
            result.outcome = TransferOutcome::Interrupted;
            observer.TransferInterrupted(page, result.pageCount);
            return result;
        }
        std::array<std::uint8_t, kPageSize> data{};
        const std::span<const std::uint8_t> source =
            image.subspan(static_cast<std::size_t>(page) * kPageSize);
        std::copy_n(source.begin(), std::min(source.size(), kPageSize), data.begin());

        const Clock::time_point sent = Clock::now();
        PageResult exchanged = WritePage(link, PageData{data}, static_cast<std::uint16_t>(page));
        if (exchanged == PageResult::Accepted) {
            exchanged = Settle(link, sent, answerTime, page + 1 == result.pageCount);
        }
        if (exchanged != PageResult::Accepted) {
            result.outcome = TransferOutcome::PageFailed;
            result.pageResult = exchanged;
            observer.PageFailed(page, result.pageCount, exchanged);
            return result;
        }
        result.pagesAccepted = page + 1;
        observer.PageWritten(page, result.pageCount);
    }

    if (const LinkResult sent = SendEndOfTransfer(link); !sent) {
        result.outcome = TransferOutcome::EndOfTransferFailed;
        result.endFailure = sent.error();
        observer.EndOfTransferFailed(sent.error());
        return result;
    }
    observer.EndOfTransferSent();
    return result;
}

} // namespace corvale
