// SPDX-License-Identifier: MIT
// A Corvale in virtual time: each page's answer arrives on a schedule (the
// device's own time for it, after the page, and after the answer before
// it), copies of answers when told, and nothing takes time but what the
// transfer waits for. A write's whole time is then the device's time plus
// the transfer's waits, exactly, on any machine however busy: what the
// transfer's timing rules cost and catch is tested without a sleep.
#pragma once

#include "protocol/DeviceLink.h"
#include "protocol/Report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

namespace corvale::test {

class ScheduledDevice final : public DeviceLink {
public:
    using Clock = std::chrono::steady_clock;

    // The time the device takes over each page's answer.
    std::function<Clock::duration(std::uint16_t page)> answerTime = [](std::uint16_t) {
        return Clock::duration{std::chrono::milliseconds{2}};
    };
    // Pages answered without kPageAck.
    std::set<std::uint16_t> refused;
    // Page `page`'s answer comes a second time, `after` the first.
    struct Copy {
        std::uint16_t page;
        Clock::duration after;
    };
    std::vector<Copy> copies;

    // What happened, for the checks.
    std::vector<std::uint16_t> pagesSent;
    int endCommands = 0;
    int pauses = 0;
    Clock::duration deviceTime{}; // the sum of its answer times

    Clock::time_point Now() const override { return now_; }
    Clock::duration Elapsed() const { return now_ - Clock::time_point{}; }

    LinkResult WriteReport(const Report& report) override {
        if (report[kCommandOffset] == kCmdEndOfTransfer) {
            ++endCommands;
        }
        if (report[kCommandOffset] != kCmdWritePage) {
            return {};
        }
        const std::uint16_t page = GetLittleEndian16(report, kPageNumberOffset);
        pagesSent.push_back(page);
        // One page at a time, as a bootloader takes them.
        const Clock::duration took = answerTime(page);
        deviceTime += took;
        busyUntil_ = std::max(now_, busyUntil_) + took;
        const bool accepted = refused.count(page) == 0;
        Queue(busyUntil_, accepted);
        for (const Copy& copy : copies) {
            if (copy.page == page) {
                Queue(busyUntil_ + copy.after, accepted);
            }
        }
        return {};
    }

    LinkResult ReadReport(Report& report) override {
        if (answers_.empty() || answers_.front().arrives > now_ + Timeout()) {
            now_ += Timeout();
            return Unexpected{LinkFailure::Timeout};
        }
        now_ = std::max(now_, answers_.front().arrives);
        report = Report{};
        report[kCommandOffset] = kCmdWritePage;
        report[kAnswerStatusOffset] = answers_.front().accepted ? kPageAck : 0x00;
        answers_.pop_front();
        return {};
    }

    std::size_t DropQueuedAnswers() override {
        std::size_t dropped = 0;
        while (!answers_.empty() && answers_.front().arrives <= now_) {
            answers_.pop_front();
            ++dropped;
        }
        return dropped;
    }

    void Pause(std::chrono::microseconds duration) override {
        ++pauses;
        now_ += duration;
    }

private:
    struct Answer {
        Clock::time_point arrives;
        bool accepted;
    };
    void Queue(Clock::time_point arrives, bool accepted) {
        const auto later = std::upper_bound(
            answers_.begin(), answers_.end(), arrives,
            [](Clock::time_point at, const Answer& queued) { return at < queued.arrives; });
        answers_.insert(later, Answer{arrives, accepted});
    }

    Clock::time_point now_{};
    Clock::time_point busyUntil_{};
    std::deque<Answer> answers_;
};

} // namespace corvale::test
