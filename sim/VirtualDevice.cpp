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
    faults_.push_back(fault);
    // A stale answer for page 0 has to be waiting before anything is sent.
    if (fault.kind == DeviceFault::Kind::StaleAnswer && fault.page == 0) {
        QueueAnswer(0, true, kReportSize, true);
    }
}

bool VirtualDevice::HasFault(DeviceFault::Kind kind, std::uint16_t page) const {
    return std::any_of(faults_.begin(), faults_.end(), [&](const DeviceFault& fault) {
        return fault.kind == kind && fault.page == page;
    });
}

void VirtualDevice::QueueAnswer(std::uint16_t page, bool accepted, std::size_t length, bool copy) {
    Answer answer{};
    answer.report[kCommandOffset] = kCmdWritePage;
    answer.report[kAnswerStatusOffset] = accepted ? kPageAck : 0x00;
    answer.report[kAnswerPageOffset] = static_cast<std::uint8_t>(page & 0xFFu);
    answer.report[kAnswerPageOffset + 1] = static_cast<std::uint8_t>(page >> 8);
    answer.length = length;
    answer.copy = copy;
    answers_.push_back(answer);
}

LinkResult VirtualDevice::WriteReport(const Report& report) {
    if (goneAfterThisExchange_) {
        gone_ = true;
    }
    if (gone_) {
        return Unexpected{LinkFailure::Gone};
    }

    const bool isPage = report[kCommandOffset] == kCmdWritePage;
    const std::uint16_t page = GetLittleEndian16(report, kPageNumberOffset);
    if (isPage && HasFault(DeviceFault::Kind::GoneAt, page)) {
        gone_ = true;
        return Unexpected{LinkFailure::Gone};
    }
    if (isPage && HasFault(DeviceFault::Kind::ShortWrite, page)) {
        return Unexpected{LinkFailure::ShortTransfer};
    }

    received_.push_back(report);
    if (respond_) {
        for (const Report& answer : respond_(report)) {
            SendReport(answer);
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

    const bool accepted = checksumOk && !HasFault(DeviceFault::Kind::RefusePage, page);
    if (accepted) {
        const std::size_t offset = static_cast<std::size_t>(page) * kPageSize;
        if (memory_.size() < offset + kPageSize) {
            memory_.resize(offset + kPageSize, 0);
        }
        std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
        ++pagesAccepted_;
    }

    if (!HasFault(DeviceFault::Kind::NoAnswer, page)) {
        const bool shortAnswer = HasFault(DeviceFault::Kind::ShortAnswer, page);
        QueueAnswer(page, accepted, shortAnswer ? kReportSize - 1 : kReportSize);
    }
    if (HasFault(DeviceFault::Kind::GoneAfter, page)) {
        goneAfterThisExchange_ = true;
    }
}

void VirtualDevice::SendReport(const Report& report, std::size_t length) {
    answers_.push_back({report, length, true});
}

bool VirtualDevice::Wait(std::chrono::microseconds duration) const {
    // Waited in slices with the hook between them, as a real link waits; an
    // unplug ends the wait as it would end a real one.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return true;
        }
        if (gone_) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kWaitHookInterval));
        if (GetWaitHook() && std::chrono::steady_clock::now() < deadline) {
            GetWaitHook()();
        }
    }
}

LinkResult VirtualDevice::ReadReport(Report& report) {
    if (answers_.empty()) {
        // A silent device: the caller waits out its timeout, as it would on
        // real hardware.
        return Unexpected{Wait(Timeout()) ? LinkFailure::Timeout : LinkFailure::Gone};
    }
    if (answerDelay_.count() > 0 && answerDelay_ >= Timeout()) {
        // Slower than the link waits: the answer comes too late to count.
        return Unexpected{Wait(Timeout()) ? LinkFailure::Timeout : LinkFailure::Gone};
    }
    if (!Wait(answerDelay_)) {
        return Unexpected{LinkFailure::Gone};
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    report = answer.report;
    // An answer sent twice: the copy is still queued when the next page is
    // requested. A copy is not copied again.
    const std::uint16_t page = GetLittleEndian16(answer.report, kAnswerPageOffset);
    if (!answer.copy &&
        HasFault(DeviceFault::Kind::StaleAnswer, static_cast<std::uint16_t>(page + 1))) {
        QueueAnswer(page, true, kReportSize, true);
    }
    if (answer.length != kReportSize) {
        return Unexpected{LinkFailure::ShortTransfer};
    }
    return {};
}

void VirtualDevice::DropQueuedAnswers() {
    answers_.clear();
}

std::vector<std::uint8_t> VirtualDevice::RebuiltImage() const {
    return memory_;
}

} // namespace corvale
