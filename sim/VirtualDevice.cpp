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

std::size_t VirtualDevice::WriteReport(const Report& report) {
    if (goneAfterThisExchange_) {
        gone_ = true;
    }
    if (gone_) {
        SetLastFailure(LinkFailure::Gone);
        return 0;
    }

    const bool isPage = report[kCommandOffset] == kCmdWritePage;
    const std::uint16_t page = GetLittleEndian16(report, kPageNumberOffset);
    if (isPage && HasFault(DeviceFault::Kind::GoneAt, page)) {
        gone_ = true;
        SetLastFailure(LinkFailure::Gone);
        return 0;
    }
    if (isPage && HasFault(DeviceFault::Kind::ShortWrite, page)) {
        SetLastFailure(LinkFailure::ShortTransfer);
        return kReportSize - 1;
    }

    received_.push_back(report);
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
    SetLastFailure(LinkFailure::None);
    return kReportSize;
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

void VirtualDevice::Wait(std::chrono::microseconds duration) const {
    // Waited in slices with the hook between them, as a real link waits.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        const auto slice =
            GetWaitHook() ? std::min<std::chrono::steady_clock::duration>(left, kWaitHookInterval)
                          : left;
        std::this_thread::sleep_for(slice);
        if (GetWaitHook() && std::chrono::steady_clock::now() < deadline) {
            GetWaitHook()();
        }
    }
}

std::size_t VirtualDevice::ReadReport(Report& report) {
    if (answers_.empty()) {
        if (gone_) {
            SetLastFailure(LinkFailure::Gone);
            return 0;
        }
        // A silent device: the caller waits out its timeout, as it would on
        // real hardware.
        Wait(Timeout());
        SetLastFailure(LinkFailure::Timeout);
        return 0;
    }
    if (answerDelay_.count() > 0 && answerDelay_ >= Timeout()) {
        // Slower than the link waits: the answer comes too late to count.
        Wait(Timeout());
        SetLastFailure(LinkFailure::Timeout);
        return 0;
    }
    Wait(answerDelay_);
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
    SetLastFailure(answer.length == kReportSize ? LinkFailure::None : LinkFailure::ShortTransfer);
    return answer.length;
}

void VirtualDevice::DropQueuedAnswers() {
    answers_.clear();
}

std::vector<std::uint8_t> VirtualDevice::RebuiltImage() const {
    return memory_;
}

} // namespace corvale
