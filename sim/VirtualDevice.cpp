// SPDX-License-Identifier: MIT
#include "sim/VirtualDevice.h"

#include <algorithm>
#include <thread>

namespace corvale {

namespace {

// Where an answer echoes the page number it answers, low byte first.
constexpr std::size_t kAnswerPageOffset = 3;

} // namespace

VirtualDevice::VirtualDevice(std::vector<DeviceFault> faults) {
    for (const DeviceFault& fault : faults) {
        AddFault(fault);
    }
}

void VirtualDevice::AddFault(DeviceFault fault) {
    // The same page may carry several faults, even the same one twice: HasFault only asks whether
    // one matches, so repeats add nothing except here, where each StaleAnswer for page 0 queues
    // its own answer.
    faults_.push_back(fault);
    // A stale answer for page 0 has to be waiting before anything is sent.
    if (fault.kind == DeviceFault::Kind::StaleAnswer && fault.page == 0) {
        QueueAnswer(0, true, kReportSize, true, Clock::now());
    }
}

bool VirtualDevice::HasFault(DeviceFault::Kind kind, std::uint16_t page) const {
    return std::any_of(faults_.begin(), faults_.end(), [&](const DeviceFault& fault) {
        return fault.kind == kind && fault.page == page;
    });
}

void VirtualDevice::Queue(Answer answer) {
    // Keeps answers_ sorted by arrival, which ReadReport and DropQueuedAnswers rely on when they
    // look at the front alone. upper_bound places an answer behind those of equal time, so answers
    // of the same instant stay in the order they were queued.
    const auto later = std::upper_bound(
        answers_.begin(), answers_.end(), answer.arrives,
        [](Clock::time_point arrives, const Answer& queued) { return arrives < queued.arrives; });
    answers_.insert(later, answer);
}

void VirtualDevice::QueueAnswer(std::uint16_t page, bool accepted, std::size_t length, bool copy,
                                Clock::time_point arrives, bool withNextWrite) {
    Answer answer{};
    answer.report[kCommandOffset] = kCmdWritePage;
    answer.report[kAnswerStatusOffset] = accepted ? kPageAck : 0x00;
    // Page 0x0102 is echoed as 0x02, then 0x01; ReadReport decodes the same two bytes to find
    // which page an answer belongs to.
    answer.report[kAnswerPageOffset] = static_cast<std::uint8_t>(page & 0xFFu);
    answer.report[kAnswerPageOffset + 1] = static_cast<std::uint8_t>(page >> 8);
    answer.length = length;
    answer.copy = copy;
    answer.arrives = arrives;
    answer.withNextWrite = withNextWrite;
    Queue(answer);
}

LinkResult VirtualDevice::WriteReport(const Report& report) {
    // GoneAfter strikes here rather than in TakeWritePage, so that the host can still read the
    // answer to the faulty page before its next write fails.
    if (goneAfterThisExchange_) {
        gone_ = true;
    }
    if (gone_) {
        return Unexpected{LinkFailure::Gone};
    }

    const bool isPage = report[kCommandOffset] == kCmdWritePage;
    const std::uint16_t page = GetLittleEndian16(report, kPageNumberOffset);
    // GoneAt and ShortWrite return before the report is recorded or any late copy is released: the
    // device never had the report whole.
    if (isPage && HasFault(DeviceFault::Kind::GoneAt, page)) {
        gone_ = true;
        return Unexpected{LinkFailure::Gone};
    }
    if (isPage && HasFault(DeviceFault::Kind::ShortWrite, page)) {
        return Unexpected{LinkFailure::ShortTransfer};
    }

    // A copy held up on its way comes now, ahead of this report's answer:
    // the order that makes it look like that answer.
    const Clock::time_point now = Clock::now();
    // With copyDelay_ at 2000 us, a copy due at 2000 us moves up to 500 us if the next report
    // comes then. That report's own answer is timed later in this call and so queues behind it.
    // The mark is cleared on copies that have already arrived too.
    for (Answer& answer : answers_) {
        if (answer.withNextWrite && answer.arrives > now) {
            answer.arrives = now;
        }
        answer.withNextWrite = false;
    }
    // Moving arrivals up can break the order Queue's binary search needs; a stable sort restores
    // it and leaves ties as they were.
    std::stable_sort(answers_.begin(), answers_.end(),
                     [](const Answer& a, const Answer& b) { return a.arrives < b.arrives; });

    received_.push_back(report);
    // A running application comes before the script and the bootloader: reports other than the
    // enter command are recorded and left unanswered.
    if (leave_) {
        if (report[kCommandOffset] == kCmdEnterBootloader) {
            ++enterBootloaderCount_;
            gone_ = true;
            // Moved to a local and cleared before the call, so RunsApplication() is already false
            // inside the callback, and the callable outlives any change the callback makes to
            // leave_.
            const std::function<void()> leave = std::move(leave_);
            leave_ = nullptr;
            leave();
        }
        return {};
    }
    if (respond_) {
        for (const Reply& reply : respond_(report)) {
            // Delays add up from reply to reply. With an answer delay of 2 ms, a request at 0 ms
            // and replies after 5 and 3 ms, they arrive at 7 and 10 ms.
            lastReply_ = std::max(Clock::now() + answerDelay_, lastReply_) + reply.after;
            // Marked as a copy so that ReadReport never adds a StaleAnswer duplicate to a scripted
            // reply.
            Queue({reply.report, kReportSize, true, lastReply_});
        }
        return {};
    }
    switch (report[kCommandOffset]) {
    case kCmdEnterBootloader:
        ++enterBootloaderCount_;
        break;
    case kCmdEndOfTransfer:
        ++endOfTransferCount_;
        break;
    case kCmdWritePage:
        TakeWritePage(report);
        break;
    default:
        break; // unknown commands are ignored, as a bootloader would
    }
    return {};
}

void VirtualDevice::TakeWritePage(const Report& report) {
    const std::uint16_t page = GetLittleEndian16(report, kPageNumberOffset);
    const PageData data{report.data() + kPageDataOffset, kPageSize};
    const bool checksumOk = PageChecksum(data) == GetLittleEndian16(report, kChecksumOffset);
    if (!checksumOk) {
        ++checksumErrors_;
    }

    // A bad checksum gets the same answer as a refused page, and neither touches memory_.
    const bool accepted = checksumOk && !HasFault(DeviceFault::Kind::RefusePage, page);
    if (accepted) {
        const std::size_t offset = static_cast<std::size_t>(page) * kPageSize;
        // Pages may come in any order: if page 2 comes first, memory_ grows to three pages and
        // pages 0 and 1 read as zero. A page sent again overwrites its place but counts again in
        // pagesAccepted_.
        if (memory_.size() < offset + kPageSize) {
            memory_.resize(offset + kPageSize, 0);
        }
        std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
        ++pagesAccepted_;
    }

    // NoAnswer silences the late copy as well, though the page has already been stored.
    if (!HasFault(DeviceFault::Kind::NoAnswer, page)) {
        const bool shortAnswer = HasFault(DeviceFault::Kind::ShortAnswer, page);
        const std::size_t length = shortAnswer ? kReportSize - 1 : kReportSize;
        const Clock::time_point arrives = Clock::now() + AnswerTimeOf(page);
        QueueAnswer(page, accepted, length, false, arrives);
        if (HasFault(DeviceFault::Kind::LateCopy, page)) {
            QueueAnswer(page, accepted, length, true, arrives + copyDelay_, true);
        }
    }
    if (HasFault(DeviceFault::Kind::GoneAfter, page)) {
        goneAfterThisExchange_ = true;
    }
}

std::chrono::microseconds VirtualDevice::AnswerTimeOf(std::uint16_t page) const {
    // An erase time of zero turns erasing off. eraseEvery_ is tested for 0 before the modulo,
    // which would otherwise divide by zero; with 4, pages 0, 4 and 8 are slow.
    const bool erases = eraseTime_ > std::chrono::microseconds::zero() &&
                        (eraseEvery_ == 0 ? page == 0 : page % eraseEvery_ == 0);
    return erases ? eraseTime_ : answerDelay_;
}

void VirtualDevice::SendReport(const Report& report, std::size_t length) {
    Queue({report, length, true, Clock::now()});
}

bool VirtualDevice::Wait(std::chrono::microseconds duration) const {
    // Waited in slices with the hook between them, as a real link waits; an
    // unplug ends the wait as it would end a real one.
    return SleepUntil(Clock::now() + duration, GetWaitHook(), [this](Clock::duration slice) {
        if (Gone()) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(slice, kWaitHookInterval));
        return true;
    });
}

bool VirtualDevice::Gone() const {
    return gone_ || Clock::now().time_since_epoch().count() >= unplugAt_;
}

LinkResult VirtualDevice::ReadReport(Report& report) {
    const Clock::time_point giveUp = Clock::now() + Timeout();
    // The front is the earliest answer, so if it is too late all are. It stays queued: with a
    // timeout of 500 ms, an answer due at 800 ms can still reach a later read.
    if (answers_.empty() || answers_.front().arrives > giveUp) {
        // A silent device, or one slower than the link waits: the caller
        // waits out its timeout, as it would on real hardware.
        return Unexpected{Wait(Timeout()) ? LinkFailure::Timeout : LinkFailure::Gone};
    }
    // Rounded up, since rounding down would end the wait before the answer arrives: 1.5 us left is
    // waited as 2.
    if (!Wait(std::chrono::ceil<std::chrono::microseconds>(answers_.front().arrives -
                                                           Clock::now()))) {
        return Unexpected{LinkFailure::Gone};
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    report = answer.report;
    // An answer sent twice: the copy is still queued when the next page is
    // requested. A copy is not copied again.
    const std::uint16_t page = GetLittleEndian16(answer.report, kAnswerPageOffset);
    // With StaleAnswer armed on page 5, reading page 4's answer queues another for page 4,
    // acknowledged even if the first was not. Without the copy test, each duplicate read would
    // queue the next without end. The cast wraps page 65535 round to 0.
    if (!answer.copy &&
        HasFault(DeviceFault::Kind::StaleAnswer, static_cast<std::uint16_t>(page + 1))) {
        QueueAnswer(page, true, kReportSize, true, Clock::now());
    }
    // A short answer is used up and report is filled in even though the read fails.
    if (answer.length != kReportSize) {
        return Unexpected{LinkFailure::ShortTransfer};
    }
    return {};
}

std::size_t VirtualDevice::DropQueuedAnswers() {
    // Only what has arrived: an answer still on its way is read later.
    const Clock::time_point now = Clock::now();
    std::size_t dropped = 0;
    // A late copy still due survives this, so it can turn up ahead of the next page's answer.
    while (!answers_.empty() && answers_.front().arrives <= now) {
        answers_.pop_front();
        ++dropped;
    }
    return dropped;
}

std::vector<std::uint8_t> VirtualDevice::RebuiltImage() const {
    return memory_;
}

std::unique_ptr<VirtualDevice> VirtualDevice::Restarted() const {
    // The constructor arms the faults through AddFault, so a stale answer for page 0 waits again
    // after the restart. leave_ is not handed on, which makes the new device a bootloader.
    auto device = std::make_unique<VirtualDevice>(faults_);
    device->answerDelay_ = answerDelay_;
    device->copyDelay_ = copyDelay_;
    device->eraseTime_ = eraseTime_;
    device->eraseEvery_ = eraseEvery_;
    return device;
}

} // namespace corvale
