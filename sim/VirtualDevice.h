// SPDX-License-Identifier: MIT
// VirtualDevice: an in-process Corvale bootloader behind the DeviceLink
// contract, for tests and `corvale-flash --simulate`.
//
// It takes output reports as laid out in protocol/Report.h, checks each
// page's checksum, answers every kCmdWritePage with one kReportSize report
// (byte 1 echoes the command, byte 2 is kPageAck or 0x00, bytes 3..4 echo the
// page number), stores accepted pages to rebuild the image it was sent, and
// records every whole report it received.
//
// Faults can be armed per page to play a misbehaving device. A fault stays
// armed: it strikes every time its page comes up.
#pragma once

#include "protocol/DeviceLink.h"
#include "protocol/Report.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace corvale {

struct DeviceFault {
    enum class Kind {
        RefusePage,  // answer the page without kPageAck
        ShortWrite,  // take only kReportSize - 1 bytes of the page's report
        ShortAnswer, // answer with kReportSize - 1 bytes (byte 2 still kPageAck)
        NoAnswer,    // take the page but never answer it
        GoneAfter,   // answer the page, then vanish: every later call fails
        GoneAt,      // vanish as the page is sent: it and every later call fail
        StaleAnswer, // a kPageAck is already queued when the page is requested:
                     // the previous page's answer comes twice (for page 0,
                     // one is waiting from the start)
        LateCopy,    // the page's answer comes twice, the copy late: with the
                     // next report the host writes (ahead of that one's own
                     // answer), or SetCopyDelay after the first if sooner
    };
    Kind kind;
    std::uint16_t page;
    bool operator==(const DeviceFault&) const = default;
};

class VirtualDevice final : public DeviceLink {
public:
    VirtualDevice() = default;
    explicit VirtualDevice(std::vector<DeviceFault> faults);

    void AddFault(DeviceFault fault);
    // The device vanishes at once, as if unplugged: every later write fails,
    // a read waiting for an answer ends, and so does every later read once
    // the answers it had sent (and that had arrived: no answer delay) are
    // read, as hidraw delivers them. Safe from any thread.
    void Unplug() { gone_ = true; }
    // The device is pulled out at `when` (a line's schedule): from then on
    // it is as Unplug leaves it, a read already waiting included.
    void UnplugAt(std::chrono::steady_clock::time_point when) {
        unplugAt_ = when.time_since_epoch().count();
    }

    // An input report of `length` bytes (kReportSize: a whole one) queued as
    // if the device had sent it of its own accord.
    void SendReport(const Report& report, std::size_t length = kReportSize);
    // One answer of a scripted device, arriving `after` its answer before
    // (or after the request plus the answer delay, when that is later).
    struct Reply {
        Reply(const Report& answer, std::chrono::microseconds delay = {}) // NOLINT: a plain answer
            : report(answer), after(delay) {}
        Report report;
        std::chrono::microseconds after;
    };
    // Replaces the device's own answers: every report it receives whole is
    // answered with the reports `respond` gives (none: silence).
    void RespondWith(std::function<std::vector<Reply>(const Report& request)> respond) {
        respond_ = std::move(respond);
    }
    // How long the device takes over each answer, as a real one over USB
    // does (about 2 ms a full-speed exchange). Zero: it answers at once.
    void SetAnswerDelay(std::chrono::microseconds delay) { answerDelay_ = delay; }
    // A bootloader that erases flash as the pages come: the answer of every
    // `every`-th page (0, every, 2 * every, ...; every = 0: page 0 alone,
    // as one that erases the whole application area first) takes `took`
    // instead of the answer delay.
    void SetErase(std::chrono::microseconds took, unsigned every) {
        eraseTime_ = took;
        eraseEvery_ = every;
    }
    // The time the device itself takes over the answer of `page`.
    std::chrono::microseconds AnswerTimeOf(std::uint16_t page) const;
    // How long after the first a LateCopy's copy arrives at the latest.
    void SetCopyDelay(std::chrono::microseconds delay) { copyDelay_ = delay; }

    // Plays a board that runs its application, not its bootloader: pages
    // are taken and never answered (an application does not speak the
    // bootloader's protocol), and the enter command makes it go, as the
    // board resets: `leave` is called and every later call fails.
    void RunApplication(std::function<void()> leave) { leave_ = std::move(leave); }
    bool RunsApplication() const { return static_cast<bool>(leave_); }
    // The bootloader the board comes back as: the same faults and pace,
    // nothing received yet.
    std::unique_ptr<VirtualDevice> Restarted() const;

    LinkResult WriteReport(const Report& report) override;
    LinkResult ReadReport(Report& report) override;
    std::size_t DropQueuedAnswers() override;

    // Everything the device received whole, in order.
    const std::vector<Report>& ReceivedReports() const { return received_; }
    // The pages it accepted, laid out by page number; pages it never accepted
    // read as zero. Its length is a whole number of pages.
    std::vector<std::uint8_t> RebuiltImage() const;

    std::size_t PagesAccepted() const { return pagesAccepted_; }
    std::size_t ChecksumErrors() const { return checksumErrors_; }
    std::size_t EnterBootloaderCount() const { return enterBootloaderCount_; }
    std::size_t EndOfTransferCount() const { return endOfTransferCount_; }
    // Answers sent and not read yet, arrived or still on their way.
    std::size_t QueuedAnswers() const { return answers_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Answer {
        Report report;
        std::size_t length;
        bool copy; // a stale duplicate rather than the answer to a request
        Clock::time_point arrives;
        bool withNextWrite = false; // a LateCopy: arrives with the host's next report
    };

    bool HasFault(DeviceFault::Kind kind, std::uint16_t page) const;
    // Waits `duration`, calling the wait hook between slices; false when the
    // device went away meanwhile.
    bool Wait(std::chrono::microseconds duration) const;
    // Queued in the order of arrival, as a bus delivers them.
    void Queue(Answer answer);
    void QueueAnswer(std::uint16_t page, bool accepted, std::size_t length, bool copy,
                     Clock::time_point arrives, bool withNextWrite = false);
    void TakeWritePage(const Report& report);

    std::vector<DeviceFault> faults_;
    std::vector<Report> received_;
    std::deque<Answer> answers_;
    std::vector<std::uint8_t> memory_;
    std::size_t pagesAccepted_ = 0;
    std::size_t checksumErrors_ = 0;
    std::size_t enterBootloaderCount_ = 0;
    std::size_t endOfTransferCount_ = 0;
    std::chrono::microseconds answerDelay_{0};
    std::chrono::microseconds copyDelay_{2000};
    std::chrono::microseconds eraseTime_{0};
    unsigned eraseEvery_ = 0;
    Clock::time_point lastReply_{}; // when the scripted device's last answer arrives
    std::function<std::vector<Reply>(const Report&)> respond_;
    std::function<void()> leave_; // set while it runs its application
    bool goneAfterThisExchange_ = false;
    std::atomic<bool> gone_{false};
    std::atomic<std::chrono::steady_clock::rep> unplugAt_{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    bool Gone() const;
};

} // namespace corvale
