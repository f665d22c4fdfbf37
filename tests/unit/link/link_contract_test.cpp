// SPDX-License-Identifier: MIT
// The contract of every HidLink (see protocol/DeviceLink.h). Each backend
// runs it from its own test file: the simulated link from
// simulated_link_test.cpp, the systems' links beside their other tests.
#include "protocol/Bootloader.h"
#include "tests/support/LinkContract.h"

#include <atomic>
#include <chrono>
#include <optional>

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
    for (int i = 0; i < 3; ++i) {
        peer->Send(Numbered(), kReportSize);
    }
    peer->Link().DropQueuedAnswers();

    peer->Link().SetTimeout(20ms);
    Report report;
    const LinkResult read = peer->Link().ReadReport(report);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), LinkFailure::Timeout);
}

TEST_P(LinkContract, StaleAnswerNeverAcceptsAPage) {
    // Pages 0 and 1 are acknowledged, page 1 twice; page 2 is refused, and
    // the duplicate still queued from page 1 must not hide that.
    std::size_t requests = 0;
    peer->RespondWith([&requests](const Report&) {
        const std::size_t page = requests++;
        Report answer{};
        answer[kAnswerStatusOffset] = page == 2 ? 0x00 : kPageAck;
        return page == 1 ? std::vector<Report>{answer, answer} : std::vector<Report>{answer};
    });
    const std::array<std::uint8_t, kPageSize> data{};

    EXPECT_EQ(WritePage(peer->Link(), data, 0), PageResult::Accepted);
    EXPECT_EQ(WritePage(peer->Link(), data, 1), PageResult::Accepted);
    peer->AwaitResponses(2);
    EXPECT_EQ(WritePage(peer->Link(), data, 2), PageResult::Refused);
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
