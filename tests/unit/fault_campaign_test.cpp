// A seeded, reproducible campaign of misbehaving devices: every transfer gets
// a random image and a random fault schedule, and must keep the transfer's
// invariants and end exactly as the schedule dictates.
#include "protocol/FirmwareTransfer.h"
#include "sim/VirtualDevice.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>

namespace corvale {
namespace {

using Kind = DeviceFault::Kind;

// Records every report the transfer tried to write, whether or not the
// device took it.
class AttemptRecorder final : public DeviceLink {
public:
    explicit AttemptRecorder(VirtualDevice& device) : device_(device) {}
    std::vector<Report> attempts;

    std::size_t WriteReport(const Report& report) override {
        attempts.push_back(report);
        return Forward(device_.WriteReport(report));
    }
    std::size_t ReadReport(Report& report) override { return Forward(device_.ReadReport(report)); }
    void DropQueuedAnswers() override { device_.DropQueuedAnswers(); }

private:
    std::size_t Forward(std::size_t count) {
        SetLastFailure(device_.LastFailure());
        return count;
    }
    VirtualDevice& device_;
};

struct Expected {
    TransferOutcome outcome;
    std::uint32_t accepted; // pages accepted before the end
};

bool Has(const std::vector<DeviceFault>& faults, Kind kind, std::uint32_t page) {
    return std::any_of(faults.begin(), faults.end(), [&](const DeviceFault& fault) {
        return fault.kind == kind && fault.page == page;
    });
}

// What the schedule must lead to. Stale answers must change nothing.
Expected Oracle(const std::vector<DeviceFault>& faults, std::uint32_t pages) {
    for (std::uint32_t page = 0; page < pages; ++page) {
        if (Has(faults, Kind::ShortWrite, page) || Has(faults, Kind::NoAnswer, page) ||
            Has(faults, Kind::ShortAnswer, page)) {
            return {TransferOutcome::ExchangeFailed, page};
        }
        if (Has(faults, Kind::RefusePage, page)) {
            return {TransferOutcome::PageRefused, page};
        }
        if (Has(faults, Kind::GoneAfter, page)) {
            return page + 1 == pages ? Expected{TransferOutcome::EndOfTransferFailed, pages}
                                     : Expected{TransferOutcome::ExchangeFailed, page + 1};
        }
    }
    return {TransferOutcome::Completed, pages};
}

// Every way the transfer's story can be wrong, as text; empty when it holds.
std::string Violations(const test::RecordingWindow& window, const AttemptRecorder& link,
                       const VirtualDevice& device, TransferOutcome outcome,
                       const Expected& expected, std::uint32_t pages, const test::Bytes& file) {
    std::ostringstream out;
    if (outcome != expected.outcome) {
        out << "outcome " << static_cast<int>(outcome) << " instead of "
            << static_cast<int>(expected.outcome) << "; ";
    }
    std::vector<std::uint32_t> pagesSent;
    bool endSent = false;
    for (const Report& report : link.attempts) {
        if (report[COMMAND_OFFSET] == CMD_WRITE_PAGE) {
            if (endSent) {
                out << "a page after the end command; ";
            }
            pagesSent.push_back(GetLittleEndian16(report, PAGE_NUMBER_OFFSET));
        } else if (report[COMMAND_OFFSET] == CMD_END_OF_TRANSFER) {
            endSent = true;
        }
    }
    const bool allAccepted = expected.accepted == pages;
    if (endSent != allAccepted) {
        out << "end command " << (endSent ? "sent" : "missing") << "; ";
    }
    // Pages go out in order from 0, and none after the one that failed.
    const std::uint32_t tried = allAccepted ? pages : expected.accepted + 1;
    if (pagesSent.size() != tried) {
        out << pagesSent.size() << " pages sent, " << tried << " expected; ";
    }
    for (std::size_t i = 0; i < pagesSent.size(); ++i) {
        if (pagesSent[i] != i) {
            out << "page " << pagesSent[i] << " sent in place " << i << "; ";
            break;
        }
    }
    if (window.position != static_cast<int>(expected.accepted)) {
        out << "progress at " << window.position << "; ";
    }
    // One log line per page tried, then the end-of-transfer error if any.
    std::vector<std::string> log;
    for (std::uint32_t page = 0; page < expected.accepted; ++page) {
        log.push_back(PageWrittenLine(page, pages));
    }
    if (!allAccepted) {
        log.push_back(PageWriteErrorLine(expected.accepted, pages));
    } else if (expected.outcome == TransferOutcome::EndOfTransferFailed) {
        log.push_back(TEXT_END_OF_TRANSFER_ERROR);
    }
    if (window.log != log) {
        out << "log of " << window.log.size() << " lines differs; ";
    }
    if (outcome == TransferOutcome::Completed &&
        device.RebuiltImage() != test::ZeroPaddedToPages(file, PAGE_SIZE)) {
        out << "image differs; ";
    }
    return out.str();
}

TEST(FaultCampaign, TenThousandTransfersKeepEveryInvariant) {
    constexpr int TRANSFERS = 10000;
    constexpr Kind KINDS[] = {Kind::RefusePage, Kind::ShortWrite, Kind::ShortAnswer,
                              Kind::NoAnswer,   Kind::GoneAfter,  Kind::StaleAnswer};
    std::mt19937 random(20261216);
    // Mostly small images, sometimes up to the largest, so that the campaign
    // sees many schedules in little time.
    std::uniform_int_distribution<std::uint32_t> smallSize(0, 2048);
    std::uniform_int_distribution<std::uint32_t> anySize(0, MAX_IMAGE_SIZE);
    std::uniform_int_distribution<int> faultCount(0, 3);
    std::uniform_int_distribution<std::size_t> kind(0, std::size(KINDS) - 1);

    test::TempDir dir;
    int faultsInjected = 0;
    int violations = 0;
    for (int transfer = 0; transfer < TRANSFERS; ++transfer) {
        const std::uint32_t size = transfer % 10 == 0 ? anySize(random) : smallSize(random);
        const test::Bytes file = test::RandomBytes(size, static_cast<std::uint32_t>(transfer));
        const std::uint32_t pages = PageCountFor(size);

        std::vector<DeviceFault> faults;
        const int count = faultCount(random);
        for (int i = 0; i < count; ++i) {
            std::uniform_int_distribution<std::uint32_t> page(0, pages);
            faults.push_back({KINDS[kind(random)], static_cast<std::uint16_t>(page(random))});
        }
        faultsInjected += count;

        VirtualDevice device(faults);
        device.SetTimeout(std::chrono::milliseconds{0});
        AttemptRecorder link(device);
        link.SetTimeout(std::chrono::milliseconds{0});
        test::RecordingWindow window;
        window.fileToChoose = dir.Write("image.bin", file);
        FirmwareTransfer firmware;

        const TransferOutcome outcome = firmware.WriteFirmware(link, window);
        const std::string wrong =
            Violations(window, link, device, outcome, Oracle(faults, pages), pages, file);
        if (!wrong.empty()) {
            ++violations;
            std::ostringstream schedule;
            for (const DeviceFault& fault : faults) {
                schedule << static_cast<int>(fault.kind) << "@" << fault.page << " ";
            }
            ADD_FAILURE() << "transfer " << transfer << " (" << size << " bytes, faults "
                          << schedule.str() << "): " << wrong;
        }
    }
    std::cout << TRANSFERS << " transfers, " << faultsInjected << " faults injected, " << violations
              << " invariant violations\n";
    EXPECT_EQ(violations, 0);
}

} // namespace
} // namespace corvale
