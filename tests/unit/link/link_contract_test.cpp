// SPDX-License-Identifier: MIT
// The contract of every HidLink (see protocol/DeviceLink.h). Each backend
// runs it from its own test file: the simulated link from
// simulated_link_test.cpp, the systems' links beside their other tests.
#include "protocol/Bootloader.h"
#include "protocol/FirmwareTransfer.h"
#include "tests/support/LinkContract.h"
#include "tests/support/RecordingObserver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace corvale::test {

using namespace std::chrono_literals;

namespace {

Report Numbered() {
    Report report{};
    for (std::size_t i = 1; i < report.size(); ++i) {
        report[i] = static_cast<std::uint8_t>(i);
    }
    return report;
}

TEST_P(LinkContract, WritesTheWholeReportIdByteFirst) {
    Report report = BuildCommandReport(kCmdEndOfTransfer);
    report[64] = 0x5A;

    EXPECT_TRUE(peer->Link().WriteReport(report).has_value());

    EXPECT_EQ(peer->Received(),
              std::vector<ReportBytes>{ReportBytes(report.begin(), report.end())});
}

struct ReadCase {
    const char* name;
    std::optional<std::size_t> sent; // the answer's length, report ID included; none: silence
    bool unplugged;                  // before the read
    std::optional<LinkFailure> failure;
};

TEST_P(LinkContract, ReadsOnlyWholeAnswersWithTheirIdByte) {
    const ReadCase cases[] = {
        {"whole", kReportSize, false, std::nullopt},
        {"short", 41, false, LinkFailure::ShortTransfer},
        {"longer", kReportSize + 1, false, LinkFailure::ShortTransfer},
        {"silence", std::nullopt, false, LinkFailure::Timeout},
        {"gone", std::nullopt, true, LinkFailure::Gone},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<LinkPeer> device = GetParam().makePeer();
        device->Link().SetTimeout(50ms);
        if (c.sent) {
            device->Send(Numbered(), *c.sent);
        }
        if (c.unplugged) {
            device->Unplug();
        }

        Report report;
        report.fill(0xEE);
        const LinkResult read = device->Link().ReadReport(report);

        ASSERT_EQ(read.has_value(), !c.failure.has_value());
        if (c.failure) {
            EXPECT_EQ(read.error(), *c.failure);
        } else {
            EXPECT_EQ(report, Numbered()); // byte 0, the report ID, is 0
        }
    }
}

TEST_P(LinkContract, DeviceLeavingWhileTheLinkWaitsEndsTheWaitAsGone) {
    peer->Link().SetTimeout(60s); // only the unplug can end this wait in time
    const std::shared_ptr<void> unplug = peer->UnplugAfter(20ms);
    Report report;
    const LinkResult read = peer->Link().ReadReport(report);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), LinkFailure::Gone);
}

TEST_P(LinkContract, WriteToAGoneDeviceFailsAsGone) {
    peer->Unplug();
    const LinkResult written = peer->Link().WriteReport(BuildCommandReport(kCmdEnterBootloader));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), LinkFailure::Gone);
}

TEST_P(LinkContract, DropsEveryQueuedAnswerWithoutWaitingForMore) {
    EXPECT_EQ(peer->Link().DropQueuedAnswers(), 0u);
    for (int i = 0; i < 3; ++i) {
        peer->Send(Numbered(), kReportSize);
    }
    // Sent is not yet arrived on every system: a short pause lets them in.
    peer->Link().Pause(20ms);
    EXPECT_EQ(peer->Link().DropQueuedAnswers(), 3u);

    peer->Link().SetTimeout(20ms);
    Report report;
    const LinkResult read = peer->Link().ReadReport(report);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), LinkFailure::Timeout);
}

TEST_P(LinkContract, PauseWithNothingArrivingLastsItsWholeDuration) {
    // The quiet after an answer is a pause: one that ended early would take
    // an answer sent twice, arriving just after it, for the next page's.
    // Shorter than a timer's millisecond, about one, and over two: the
    // pause as a whole, however a link slices it.
    for (const std::chrono::microseconds duration : {300us, 1100us, 2600us}) {
        const auto start = std::chrono::steady_clock::now();
        peer->Link().Pause(duration);
        EXPECT_GE(std::chrono::steady_clock::now() - start, duration) << duration.count() << " us";
    }
    EXPECT_EQ(peer->Link().DropQueuedAnswers(), 0u);
}

TEST_P(LinkContract, StaleAnswerNeverAcceptsAPage) {
    // Pages 0 and 1 are acknowledged, page 1 twice; page 2 would be refused.
    // The copy still queued from page 1 must not accept page 2: it shows an
    // answer came twice, so page 2 is not even sent.
    std::size_t requests = 0;
    peer->RespondWith([&requests](const Report&) {
        const std::size_t page = requests++;
        Report answer{};
        answer[kAnswerStatusOffset] = page == 2 ? 0x00 : kPageAck;
        return page == 1 ? std::vector<PeerAnswer>{answer, answer}
                         : std::vector<PeerAnswer>{answer};
    });
    const std::array<std::uint8_t, kPageSize> data{};

    EXPECT_EQ(WritePage(peer->Link(), data, 0), PageResult::Accepted);
    EXPECT_EQ(WritePage(peer->Link(), data, 1), PageResult::Accepted);
    peer->AwaitResponses(2);
    peer->Link().Pause(20ms);
    EXPECT_EQ(WritePage(peer->Link(), data, 2), PageResult::AnsweredTwice);
    EXPECT_EQ(peer->Received().size(), 2u);
}

// A device answers page `twice` a second time, the copy `late` after the
// first, and refuses the page after it. An answer carries no page number, so
// the copy may be read as the next page's answer; the transfer must still
// fail, never count the refused page as written, and never send a page after
// it.
struct LateCopyCase {
    const char* name;
    std::uint16_t twice;
    std::chrono::milliseconds late;
};

// The copy at once (it comes before the next page goes out), 200 ms late
// (the next page has gone out and waits for its answer: the copy comes
// first, far later than the device answers, and the refusal right after it,
// which the transfer looks for a frame later), and the same at the end of
// the image.
constexpr std::uint16_t kLateCopyPages = 6;
const LateCopyCase kLateCopies[] = {
    {"at once, at the start", 0, 0ms},
    {"late, at the start", 0, 200ms},
    {"late, in the middle", 2, 200ms},
    {"late, before the last page", kLateCopyPages - 2, 200ms},
};

TEST_P(LinkContract, ALateCopyNeverTakesTheRefusedPageAsWritten) {
    for (const LateCopyCase& c : kLateCopies) {
        SCOPED_TRACE(c.name);
        std::uint16_t page = 0; // outlives the device that answers on it
        const std::unique_ptr<LinkPeer> device = GetParam().makePeer();
        ASSERT_NE(device, nullptr);
        const auto refused = static_cast<std::uint16_t>(c.twice + 1);
        device->RespondWith([&page, refused, c](const Report&) {
            const std::uint16_t answering = page++;
            Report answer{};
            answer[kAnswerStatusOffset] = answering == refused ? 0x00 : kPageAck;
            if (answering == c.twice) {
                return std::vector<PeerAnswer>{answer, PeerAnswer(answer, c.late)};
            }
            return std::vector<PeerAnswer>{answer};
        });
        device->Link().SetTimeout(2s);
        RecordingObserver observer;
        const std::vector<std::uint8_t> image(kLateCopyPages * kPageSize, 0x42);

        const TransferResult result = SendFirmware(device->Link(), image, observer);

        EXPECT_EQ(result.outcome, TransferOutcome::PageFailed);
        EXPECT_LE(result.pagesAccepted, refused);
        EXPECT_TRUE(result.pageResult == PageResult::Refused ||
                    result.pageResult == PageResult::AnsweredTwice)
            << Name(result.pageResult);
        const std::string written =
            "written " + std::to_string(refused) + "/" + std::to_string(kLateCopyPages);
        EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), written), 0);
        for (const ReportBytes& report : device->Received()) {
            ASSERT_EQ(report.size(), kReportSize);
            EXPECT_EQ(report[kCommandOffset], kCmdWritePage) << "only pages, no end command";
            EXPECT_LE(report[kPageNumberOffset], refused) << "a page after the refused one";
        }
    }
}

TEST_P(LinkContract, LongWaitsCallTheWaitHookAndShortOnesDoNot) {
    std::atomic<int> calls{0};
    peer->Link().SetWaitHook([&calls] { ++calls; });
    peer->Link().SetTimeout(200ms);
    Report report;
    EXPECT_FALSE(peer->Link().ReadReport(report).has_value());
    // Every 20 ms over 200 ms: a loaded machine may sleep longer, never less.
    EXPECT_GE(calls.load(), 2);

    calls = 0;
    peer->Send(Numbered(), kReportSize);
    EXPECT_TRUE(peer->Link().ReadReport(report).has_value());
    EXPECT_EQ(calls.load(), 0);
}

TEST_P(LinkContract, UnopenedLinkMovesNothing) {
    const std::unique_ptr<DeviceLink> link = peer->UnopenedLink();
    Report report{};
    const LinkResult written = link->WriteReport(report);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), LinkFailure::NotOpen);
    const LinkResult read = link->ReadReport(report);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), LinkFailure::NotOpen);
}

} // namespace
} // namespace corvale::test
