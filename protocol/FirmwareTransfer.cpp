// SPDX-License-Identifier: MIT
#include "protocol/FirmwareTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;

// A full-speed USB device answers in whole frames, and a copy of an answer
// comes a frame after it at the earliest.
constexpr Clock::duration kUsbFrame = std::chrono::milliseconds{1};

// The device's pace, as the transfer has seen it over its last pages. An
// answer carries no page number, so an answer sent twice can be told only by
// its timing: a copy read as a page's answer comes out of this rhythm.
//
//   Early:  clearly sooner after its page than the device answers (under
//           three quarters of its usual time, and by a quarter of a frame):
//           what a copy sent a frame or a task after its original looks
//           like. The page counts only once its own answer could have come
//           and did not.
//   Late:   clearly later (over twice the usual time and a frame): a device
//           that stalled (an erase, a busy bus) may send what it held back
//           right after, so the link is looked at again once an answer's
//           usual time (a frame at least, a thirty-second of the stall
//           after a long one) has passed.
//   Unsettled: until the device has answered four pages its rhythm is not
//           known, and pages 1 to 3 are looked at again as late ones are.
//   Otherwise the page counts as soon as its answer accepts it: no wait.
//
// A copy that comes within the device's usual time looks like an answer and
// is taken for one. Then every later answer is one page behind its page, and
// the write still fails: at the next page, whose own answer comes early or is
// found waiting before the page after goes out, or at the end, where the link
// must stay quiet until the last page's own answer can no longer be on its
// way. Never in success.
class Rhythm {
public:
    // Once a page: the usual time is worked out here, not at each look.
    void Saw(Clock::duration took) {
        recent_[next_] = took;
        next_ = (next_ + 1) % recent_.size();
        seen_ = std::min(seen_ + 1, recent_.size());
        std::array<Clock::duration, kWindow> sorted = recent_;
        const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(seen_);
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((seen_ - 1) / 2);
        std::nth_element(sorted.begin(), middle, end);
        usual_ = *middle;
        quickest_ = *std::min_element(sorted.begin(), end);
    }

    // How long its answers take: the lower median of its last ones, so that
    // neither a slow page (an erase, even one page in two) nor one answered
    // quicker than the rest moves it. After page 0 alone, that page's time.
    Clock::duration Usual() const { return usual_; }
    Clock::duration Longest() const { return *std::max_element(recent_.begin(), recent_.end()); }

    // Sooner by a quarter of a frame at least: a device quicker than that
    // cannot be told from its copies by time, and its jitter is no copy.
    bool Early(Clock::duration took) const {
        if (seen_ == 0) {
            return false;
        }
        const Clock::duration usual = Usual();
        return took < usual * 3 / 4 && usual - took > kUsbFrame / 4;
    }
    // Later by a whole frame at least, for the same reason.
    bool Late(Clock::duration took) const {
        return seen_ > 0 && took > 2 * Usual() + kUsbFrame;
    }

    // When a page sent at `sent` has its own answer, if the early one was a
    // copy: as long as answers take, a quarter longer for a busy machine's
    // jitter, and a frame longer at least for a bus's. After a single answer
    // the pace is not known yet: the first page may have waited for an
    // erase, and the pages after it are answered in a few frames. Then the
    // wait is 8 frames at most, once a write: a fraction of a percent of
    // one that starts with an erase.
    Clock::time_point OwnAnswerBy(Clock::time_point sent) const {
        const Clock::duration usual = Usual();
        const Clock::duration margin = std::max(usual / 4, Frame());
        return sent + (seen_ > 1 ? usual + margin : std::min(usual + margin, 8 * kUsbFrame));
    }

    // Until it has answered a few pages, the device's rhythm is not known:
    // the first page may have waited for an erase, or for a browser's first
    // steps, and a copy of its answer, read as the next page's, may be far
    // later than the device answers without looking late against it.
    bool Settled() const { return seen_ >= 4; }
    bool Unsettled() const { return seen_ > 0 && !Settled(); }

    // How long after an answer that took `took` the link is looked at again,
    // where it came late or the rhythm is not settled: an answer's usual
    // time (the quickest seen, while not settled), and a frame at least, for
    // a device quicker than a frame to hand over what it held back; after a
    // long stall, a thirty-second of it, for a device (or a system's HID
    // stack) slow to find its pace again. On a device that erases flash as
    // the pages come, this is the one wait beyond the device's own time: one
    // usual answer per erase.
    Clock::duration LookAgainAfter(Clock::duration took) const {
        const Clock::duration usual = Settled() ? usual_ : std::min(took, quickest_);
        return std::max({usual, kUsbFrame, took / 32});
    }

    // Until when the last page's own answer may still come, its answer read
    // at `answered`: as above by the longest answer of late, then as long
    // again.
    Clock::time_point LastAnswerBy(Clock::time_point sent, Clock::time_point answered) const {
        const Clock::duration longest = Longest();
        const Clock::duration frame = std::min(longest, kUsbFrame);
        return std::max(sent + longest + std::max(longest / 4, frame), answered + frame) + longest;
    }

private:
    // A device answering quicker than a frame is on no bus.
    Clock::duration Frame() const { return std::min(Usual(), kUsbFrame); }

    static constexpr std::size_t kWindow = 16;
    std::array<Clock::duration, kWindow> recent_{};
    std::size_t next_ = 0;
    std::size_t seen_ = 0;
    Clock::duration usual_{};
    Clock::duration quickest_{};
};

// Lets the link run until `until` (never past its timeout), then tells
// whether anything arrived meanwhile: a second answer where one was due.
PageResult QuietUntil(DeviceLink& link, Clock::time_point answered, Clock::time_point until) {
    until = std::min(until, answered + link.Timeout());
    // A wait shorter than a system can sleep is none (only a device in this
    // process answers that fast, and its answers arrive as it sends them);
    // but the link still pauses, for nothing: where reports come in only
    // while the program yields (a browser), what came meanwhile comes in.
    constexpr std::chrono::microseconds kShortestPause{50};
    const Clock::duration left = until - link.Now();
    link.Pause(left >= kShortestPause ? std::chrono::ceil<std::chrono::microseconds>(left)
                                      : std::chrono::microseconds{0});
    return link.DropQueuedAnswers() > 0 ? PageResult::AnsweredTwice : PageResult::Accepted;
}

// The verdict on a page whose answer accepted it: see Rhythm.
PageResult Judge(DeviceLink& link, Clock::time_point sent, Rhythm& rhythm, bool last) {
    const Clock::time_point answered = link.Now();
    const Clock::duration took = answered - sent;
    PageResult verdict = PageResult::Accepted;
    if (rhythm.Early(took)) {
        verdict = QuietUntil(link, answered, rhythm.OwnAnswerBy(sent));
    } else if (rhythm.Late(took) || rhythm.Unsettled()) {
        verdict = QuietUntil(link, answered, answered + rhythm.LookAgainAfter(took));
    }
    rhythm.Saw(took);
    if (verdict == PageResult::Accepted && last) {
        verdict = QuietUntil(link, answered, rhythm.LastAnswerBy(sent, answered));
    }
    return verdict;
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

    Rhythm rhythm;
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

        const Clock::time_point sent = link.Now();
        PageResult exchanged = WritePage(link, PageData{data}, static_cast<std::uint16_t>(page));
        if (exchanged == PageResult::Accepted) {
            exchanged = Judge(link, sent, rhythm, page + 1 == result.pageCount);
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
