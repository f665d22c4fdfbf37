// SPDX-License-Identifier: MIT
// A seeded, reproducible campaign of misbehaving devices: every transfer gets
// a random image and a random fault schedule, and must keep the transfer's
// invariants and end exactly as the schedule dictates.
#include "protocol/FirmwareTransfer.h"
#include "sim/VirtualDevice.h"
#include "tests/support/RecordingObserver.h"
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

    LinkResult WriteReport(const Report& report) override {
        attempts.push_back(report);
        return device_.WriteReport(report);
    }
    LinkResult ReadReport(Report& report) override { return device_.ReadReport(report); }
    std::size_t DropQueuedAnswers() override { return device_.DropQueuedAnswers(); }

private:
    VirtualDevice& device_;
};

struct Expected {
    TransferOutcome outcome;
    std::uint32_t accepted; // pages accepted before the end
    PageResult cause;       // of the failed page, if any
};

bool Has(const std::vector<DeviceFault>& faults, Kind kind, std::uint32_t page) {
    return std::any_of(faults.begin(), faults.end(), [&](const DeviceFault& fault) {
        return fault.kind == kind && fault.page == page;
    });
}

// What the schedule must lead to. An answer sent twice at once is found
// waiting before the next page goes out and fails that page, unsent (before
// page 0 it is a leftover, dropped), unless the page it followed was already
// being weighed (see Tolerated); a late copy
// is left to the caller, since when it lands depends on the clock. With
// `copiesStandIn`, a late copy still on its way is taken as the answer of a
// page the device took but never answered: the answers then add up, and
// nothing on the wire can tell (the device did take that page).
Expected Oracle(const std::vector<DeviceFault>& faults, std::uint32_t pages,
                bool copiesStandIn = false) {
    constexpr auto kFailed = TransferOutcome::PageFailed;
    std::uint32_t copiesOnTheirWay = 0;
    for (std::uint32_t page = 0; page < pages; ++page) {
        // In the order the device meets them: the write, then its answer.
        if (Has(faults, Kind::ShortWrite, page)) {
            return {kFailed, page, PageResult::WriteFailed};
        }
        if (Has(faults, Kind::NoAnswer, page)) {
            if (copiesStandIn && copiesOnTheirWay > 0) {
                --copiesOnTheirWay;
                continue;
            }
            return {kFailed, page, PageResult::NoAnswer};
        }
        if (Has(faults, Kind::LateCopy, page)) {
            ++copiesOnTheirWay;
        }
        if (Has(faults, Kind::ShortAnswer, page)) {
            return {kFailed, page, PageResult::ShortAnswer};
        }
        if (Has(faults, Kind::RefusePage, page)) {
            return {kFailed, page, PageResult::Refused};
        }
        // The copy is sent as the device answers this page: found waiting
        // before the next page goes out, it fails that page unsent; where the
        // link is looked at again after this page (pages 1 to 3, while the
        // device's rhythm is not known, and the last page), it fails this one.
        if (Has(faults, Kind::StaleAnswer, page + 1)) {
            const bool lookedAgain = (page >= 1 && page <= 3) || page + 1 == pages;
            return {kFailed, lookedAgain ? page : page + 1, PageResult::AnsweredTwice};
        }
        if (Has(faults, Kind::GoneAfter, page)) {
            return page + 1 == pages
                       ? Expected{TransferOutcome::EndOfTransferFailed, pages, PageResult::Accepted}
                       : Expected{kFailed, page + 1, PageResult::DeviceGone};
        }
    }
    return {TransferOutcome::Completed, pages, PageResult::Accepted};
}

// Every way the transfer's story can be wrong, as text; empty when it holds.
std::string Violations(const test::RecordingObserver& observer, const AttemptRecorder& link,
                       const VirtualDevice& device, const TransferResult& result,
                       const Expected& expected, std::uint32_t pages, const test::Bytes& file) {
    std::ostringstream out;
    if (result.outcome != expected.outcome) {
        out << "outcome " << static_cast<int>(result.outcome) << " instead of "
            << static_cast<int>(expected.outcome) << "; ";
    }
    if (result.pagesAccepted != expected.accepted) {
        out << result.pagesAccepted << " pages accepted; ";
    }
    std::vector<std::uint32_t> pagesSent;
    bool endSent = false;
    for (const Report& report : link.attempts) {
        if (report[kCommandOffset] == kCmdWritePage) {
            if (endSent) {
                out << "a page after the end command; ";
            }
            pagesSent.push_back(GetLittleEndian16(report, kPageNumberOffset));
        } else if (report[kCommandOffset] == kCmdEndOfTransfer) {
            endSent = true;
        }
    }
    const bool allAccepted = expected.accepted == pages;
    if (endSent != allAccepted) {
        out << "end command " << (endSent ? "sent" : "missing") << "; ";
    }
    // Pages go out in order from 0, and none after the one that failed.
    const std::uint32_t tried = allAccepted ? pages : expected.accepted + 1;
    // A copy found before a page goes out fails that page unsent.
    const bool unsentOk =
        expected.cause == PageResult::AnsweredTwice && pagesSent.size() + 1 == tried;
    if (pagesSent.size() != tried && !unsentOk) {
        out << pagesSent.size() << " pages sent, " << tried << " expected; ";
    }
    for (std::size_t i = 0; i < pagesSent.size(); ++i) {
        if (pagesSent[i] != i) {
            out << "page " << pagesSent[i] << " sent in place " << i << "; ";
            break;
        }
    }
    // One event per page tried, then exactly one ending.
    std::string ending = "end sent";
    if (!allAccepted) {
        ending = "failed " + std::to_string(expected.accepted) + "/" + std::to_string(pages) + " " +
                 test::Name(expected.cause);
    } else if (expected.outcome == TransferOutcome::EndOfTransferFailed) {
        ending = "end failed";
    }
    if (observer.events != test::StoryOf(expected.accepted, pages, ending)) {
        out << "story of " << observer.events.size() << " events differs (ends \""
            << observer.events.back() << "\", expected \"" << ending << "\"); ";
    }
    if (result.outcome == TransferOutcome::Completed &&
        device.RebuiltImage() != test::ZeroPaddedToPages(file, kPageSize)) {
        out << "image differs; ";
    }
    return out.str();
}

// What the clock may change in the schedule's ending. A late copy of page
// k's answer lands when the clock says: it may fail any page from k up to
// where the schedule stops anyway, or the page after (taken for that page's
// answer, it puts every later answer a page behind, and the next page finds
// the stopping page's own answer waiting), as AnsweredTwice; stand in for a
// silent page's answer (see Oracle); or change nothing. An answer sent twice
// at once may be seen while the page it followed is weighed (an answer out
// of the device's rhythm), failing that page rather than the next. A
// completed transfer is still checked against what the device holds.
Expected Tolerated(const std::vector<DeviceFault>& faults, std::uint32_t pages,
                   const TransferResult& result) {
    Expected expected = Oracle(faults, pages);
    const Expected standIn = Oracle(faults, pages, true);
    if (result.outcome == standIn.outcome && result.pagesAccepted == standIn.accepted &&
        result.pageResult == standIn.cause) {
        expected = standIn;
    }
    const bool failedAsTwice = result.outcome == TransferOutcome::PageFailed &&
                               result.pageResult == PageResult::AnsweredTwice;
    if (failedAsTwice && expected.cause == PageResult::AnsweredTwice &&
        result.pagesAccepted + 1 == expected.accepted &&
        Has(faults, Kind::StaleAnswer, expected.accepted)) {
        return {TransferOutcome::PageFailed, result.pagesAccepted, PageResult::AnsweredTwice};
    }
    const auto copyBefore = [&](std::uint32_t page) {
        return std::any_of(faults.begin(), faults.end(), [&](const DeviceFault& fault) {
            return fault.kind == Kind::LateCopy && fault.page <= page;
        });
    };
    const std::uint32_t stop = std::max(expected.accepted, standIn.accepted);
    if (failedAsTwice && copyBefore(result.pagesAccepted) &&
        result.pagesAccepted <= std::min(stop + 1, pages)) {
        return {TransferOutcome::PageFailed, result.pagesAccepted, PageResult::AnsweredTwice};
    }
    return expected;
}

// A copy from a device that takes its time may come within its usual
// answer time, and then no timing tells it from an answer: the answers run a
// page behind, and where the write stops depends on the clock (and on an
// emulator's, under Wine). What holds whatever the clock: no success where
// the schedule fails the write, the end command only after every page, the
// pages in order and none after the failed one, the story whole.
std::string NeverASuccessInError(const test::RecordingObserver& observer, const AttemptRecorder& link,
                                 const VirtualDevice& device, const TransferResult& result,
                                 const std::vector<DeviceFault>& faults, std::uint32_t pages,
                                 const test::Bytes& file) {
    std::ostringstream out;
    const bool fails = Oracle(faults, pages).outcome != TransferOutcome::Completed &&
                       Oracle(faults, pages, true).outcome != TransferOutcome::Completed;
    if (fails && result.outcome == TransferOutcome::Completed) {
        out << "a success where the schedule fails the write; ";
    }
    if (result.outcome == TransferOutcome::Completed &&
        device.RebuiltImage() != test::ZeroPaddedToPages(file, kPageSize)) {
        out << "image differs; ";
    }
    std::uint32_t sent = 0;
    bool endSent = false;
    for (const Report& report : link.attempts) {
        if (report[kCommandOffset] == kCmdEndOfTransfer) {
            endSent = true;
        } else if (report[kCommandOffset] == kCmdWritePage &&
                   GetLittleEndian16(report, kPageNumberOffset) != sent++) {
            out << "a page out of order; ";
        }
    }
    if (endSent != (result.pagesAccepted == pages)) {
        out << "end command " << (endSent ? "sent" : "missing") << "; ";
    }
    if (sent > result.pagesAccepted + 1) {
        out << "a page after the failed one; ";
    }
    if (observer.events != test::StoryOf(result.pagesAccepted, pages, observer.events.back())) {
        out << "the story is not whole; ";
    }
    return out.str();
}

// Devices paced as a bootloader that erases flash, at a twentieth of a real
// one's times, so that the campaign stays quick.
struct Erasing {
    std::chrono::microseconds answer;
    std::chrono::microseconds erase;
    unsigned every; // 0: page 0 alone
};
constexpr Erasing kErasing[] = {
    {std::chrono::microseconds{100}, std::chrono::microseconds{1250}, 32},
    {std::chrono::microseconds{100}, std::chrono::microseconds{2000}, 8},
    {std::chrono::microseconds{100}, std::chrono::microseconds{10000}, 0},
    {std::chrono::microseconds{50}, std::chrono::microseconds{0}, 0},
};

TEST(FaultCampaign, TenThousandTransfersKeepEveryInvariant) {
    constexpr int kTransfers = 10000;
    constexpr Kind kKinds[] = {Kind::RefusePage, Kind::ShortWrite, Kind::ShortAnswer,
                               Kind::NoAnswer,   Kind::GoneAfter,  Kind::StaleAnswer,
                               Kind::LateCopy};
    std::mt19937 random(20261216);
    // Mostly small images, sometimes up to the largest, so that the campaign
    // sees many schedules in little time.
    std::uniform_int_distribution<std::uint32_t> smallSize(0, 2048);
    std::uniform_int_distribution<std::uint32_t> anySize(0, kMaxImageSize);
    std::uniform_int_distribution<int> faultCount(0, 3);
    std::uniform_int_distribution<std::size_t> kind(0, std::size(kKinds) - 1);
    // Late enough to land after the next page has gone out, often.
    std::uniform_int_distribution<int> copyDelayUs(0, 100);

    int faultsInjected = 0;
    int violations = 0;
    for (int transfer = 0; transfer < kTransfers; ++transfer) {
        const std::uint32_t size = transfer % 10 == 0 ? anySize(random) : smallSize(random);
        const test::Bytes file = test::RandomBytes(size, static_cast<std::uint32_t>(transfer));
        const std::uint32_t pages = PageCountFor(size);

        std::vector<DeviceFault> faults;
        const int count = faultCount(random);
        for (int i = 0; i < count; ++i) {
            std::uniform_int_distribution<std::uint32_t> page(0, pages);
            const DeviceFault fault{kKinds[kind(random)], static_cast<std::uint16_t>(page(random))};
            // A page the device refuses and never answers, after a copy on its
            // way: the copy is taken as its answer, and the answers add up as
            // in a good write. Nothing on the wire tells them apart, so no
            // tool can see it; a device that refuses a page answers it.
            const Kind other = fault.kind == Kind::RefusePage ? Kind::NoAnswer : Kind::RefusePage;
            if ((fault.kind == Kind::RefusePage || fault.kind == Kind::NoAnswer) &&
                Has(faults, other, fault.page)) {
                continue;
            }
            faults.push_back(fault);
        }
        faultsInjected += static_cast<int>(faults.size());

        VirtualDevice device(faults);
        device.SetCopyDelay(std::chrono::microseconds{copyDelayUs(random)});
        // Most devices answer at once, and the link gives up on one that does
        // not; one small image in forty goes to a device that takes its time
        // and erases flash as it goes (or all at once, on page 0), the answers
        // a transfer must not take for copies, nor copies for answers.
        std::chrono::milliseconds timeout{0};
        const bool paced = transfer % 40 == 1;
        if (paced) {
            const Erasing& erasing = kErasing[static_cast<std::size_t>(transfer / 40) % std::size(kErasing)];
            device.SetAnswerDelay(erasing.answer);
            device.SetErase(erasing.erase, erasing.every);
            timeout = std::chrono::milliseconds{30};
        }
        device.SetTimeout(timeout);
        AttemptRecorder link(device);
        link.SetTimeout(timeout);
        test::RecordingObserver observer;

        const TransferResult result = SendFirmware(link, file, observer);
        const bool lateCopy = std::any_of(faults.begin(), faults.end(), [](const DeviceFault& fault) {
            return fault.kind == Kind::LateCopy;
        });
        const std::string wrong =
            paced && lateCopy
                ? NeverASuccessInError(observer, link, device, result, faults, pages, file)
                : Violations(observer, link, device, result, Tolerated(faults, pages, result), pages,
                             file);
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
    std::cout << kTransfers << " transfers, " << faultsInjected << " faults injected, "
              << violations << " invariant violations\n";
    EXPECT_EQ(violations, 0);
}

} // namespace
} // namespace corvale
