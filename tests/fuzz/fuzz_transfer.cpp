// SPDX-License-Identifier: MIT
// A whole firmware transfer against a device whose byte counts, answers and
// silences come from the fuzz input. Whatever the device does, the transfer
// must keep its story straight:
//  - the end-of-transfer report is sent if and only if every page was accepted;
//  - pages go out in order from 0, and none after one that failed;
//  - the observer hears one event per page tried and exactly one ending, the
//    end command's failure only when the end report could not be written;
//  - the result agrees with all of that.
#include "protocol/FirmwareTransfer.h"
#include "tests/support/RecordingObserver.h"

#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

using namespace corvale;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

class FuzzedDevice final : public DeviceLink {
public:
    explicit FuzzedDevice(FuzzedDataProvider& input) : input_(input) {}

    std::vector<Report> written; // every report the transfer tried to write
    std::vector<bool> pageAccepted;
    bool endWritten = false;

    LinkResult WriteReport(const Report& report) override {
        written.push_back(report);
        const std::size_t count = Count();
        if (report[kCommandOffset] == kCmdEndOfTransfer) {
            endWritten = count == kReportSize;
        } else if (count != kReportSize) {
            pageAccepted.push_back(false);
        }
        pendingPage_ = report[kCommandOffset] == kCmdWritePage && count == kReportSize;
        return Result(count);
    }
    LinkResult ReadReport(Report& report) override {
        const std::size_t count = Count();
        const std::vector<std::uint8_t> bytes = input_.ConsumeBytes<std::uint8_t>(count);
        report.fill(0);
        std::copy(bytes.begin(), bytes.end(), report.begin());
        if (pendingPage_) {
            pageAccepted.push_back(count == kReportSize && bytes.size() == kReportSize &&
                                   report[kAnswerStatusOffset] == kPageAck);
            pendingPage_ = false;
        }
        // The link's own promise: only a whole report is an answer.
        return Result(std::min(count, bytes.size()));
    }
    // A device that never answers twice: the fault campaign plays those.
    std::size_t DropQueuedAnswers() override { return 0; }

private:
    // Whatever failure the input picks for a report that did not move whole.
    LinkResult Result(std::size_t count) {
        if (count == kReportSize) {
            return {};
        }
        return Unexpected{count > 0
                              ? LinkFailure::ShortTransfer
                              : input_.PickValueInArray({LinkFailure::Timeout, LinkFailure::Gone,
                                                         LinkFailure::SystemError})};
    }

    // Mostly whole reports, so that transfers get far; any count otherwise.
    std::size_t Count() {
        return input_.ConsumeBool() ? kReportSize
                                    : input_.ConsumeIntegralInRange<std::size_t>(0, kReportSize);
    }

    FuzzedDataProvider& input_;
    bool pendingPage_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t imageSize = input.ConsumeIntegralInRange<std::size_t>(0, kMaxImageSize);
    const std::vector<std::uint8_t> image(imageSize, 0x5A);

    FuzzedDevice device(input);
    test::RecordingObserver observer;
    const TransferResult result = SendFirmware(device, image, observer);
    const std::uint32_t pages = PageCountFor(static_cast<std::uint32_t>(imageSize));

    std::uint32_t accepted = 0;
    while (accepted < device.pageAccepted.size() && device.pageAccepted[accepted]) {
        ++accepted;
    }
    const bool allAccepted = accepted == pages;

    // Pages in order from 0, none after a failed one, the end report last
    // and only after every page.
    std::uint32_t next = 0;
    bool endSent = false;
    for (const Report& report : device.written) {
        Check(!endSent);
        if (report[kCommandOffset] == kCmdEndOfTransfer) {
            endSent = true;
            continue;
        }
        Check(report[kCommandOffset] == kCmdWritePage);
        Check(GetLittleEndian16(report, kPageNumberOffset) == next);
        ++next;
    }
    Check(endSent == allAccepted);
    Check(next == (allAccepted ? pages : accepted + 1));
    Check(result.pagesAccepted == accepted);
    Check(result.pageCount == pages);

    const std::vector<std::string> story = test::StoryOf(accepted, pages);
    Check(observer.events.size() == story.size() + 1);
    Check(std::equal(story.begin(), story.end(), observer.events.begin()));
    const std::string& ending = observer.events.back();
    if (!allAccepted) {
        Check(ending.starts_with("failed " + std::to_string(accepted) + "/"));
        Check(result.outcome == TransferOutcome::PageFailed);
    } else {
        Check(ending == (device.endWritten ? "end sent" : "end failed"));
    }
    Check((result.outcome == TransferOutcome::Completed) == (allAccepted && device.endWritten));
    return 0;
}
