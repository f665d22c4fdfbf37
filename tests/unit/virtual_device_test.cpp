// SPDX-License-Identifier: MIT
#include "protocol/Bootloader.h"
#include "sim/VirtualDevice.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using Kind = DeviceFault::Kind;

// Drives a VirtualDevice directly, with hand-built reports or through WritePage and the one-way
// command senders, and checks both its answers and what it recorded. A write queues the answer
// that a later read or drop takes out, so each test's order of calls matters. Faults are given at
// construction and keyed by page number, and they alter the answer to that page or add another
// one. The timing tests set the link timeout or copy delay themselves, so their outcome rests on
// those values.
std::array<std::uint8_t, kPageSize> PageOf(std::uint8_t value) {
    std::array<std::uint8_t, kPageSize> page;
    page.fill(value);
    return page;
}

TEST(VirtualDevice, AnswersEachPageWithAWholeAcknowledgement) {
    VirtualDevice device;
    // Page 258 is 0x0102, so its two bytes differ and the answer shows their order: 0x02 at offset
    // 3, then 0x01 at offset 4.
    ASSERT_TRUE(device.WriteReport(BuildWritePageReport(PageOf(3), 258)).has_value());

    Report answer{};
    ASSERT_TRUE(device.ReadReport(answer).has_value());
    EXPECT_EQ(answer[kAnswerStatusOffset], kPageAck);
    EXPECT_EQ(answer[3], 0x02);
    EXPECT_EQ(answer[4], 0x01);
    EXPECT_EQ(device.PagesAccepted(), 1u);
    // The image reaches up to the highest page written, not the number accepted: one accepted
    // page, number 258, makes it 259 pages long.
    EXPECT_EQ(device.RebuiltImage().size(), 259 * kPageSize);
    EXPECT_EQ(device.RebuiltImage()[258 * kPageSize], 3);
}

TEST(VirtualDevice, RefusesAPageWhoseChecksumDoesNotMatch) {
    VirtualDevice device;
    Report report = BuildWritePageReport(PageOf(1), 0);
    // Flipping one bit guarantees a mismatch whatever the right checksum is.
    report[kChecksumOffset] ^= 0x01;

    ASSERT_TRUE(device.WriteReport(report).has_value());

    Report answer{};
    ASSERT_TRUE(device.ReadReport(answer).has_value());
    EXPECT_NE(answer[kAnswerStatusOffset], kPageAck);
    EXPECT_EQ(device.ChecksumErrors(), 1u);
    EXPECT_TRUE(device.RebuiltImage().empty());
    // A refused page is still recorded as received, though it adds nothing to the image.
    EXPECT_EQ(device.ReceivedReports(), std::vector<Report>{report});
}

TEST(VirtualDevice, SilenceLastsTheLinkTimeoutAndReadsNothing) {
    VirtualDevice device({{Kind::NoAnswer, 0}});
    device.SetTimeout(std::chrono::milliseconds{20});
    ASSERT_TRUE(device.WriteReport(BuildWritePageReport(PageOf(1), 0)).has_value());

    Report answer{};
    const auto start = std::chrono::steady_clock::now();
    const LinkResult read = device.ReadReport(answer);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{20});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), LinkFailure::Timeout);
}

TEST(VirtualDevice, UnpluggedDeviceFailsEveryCallAtOnce) {
    VirtualDevice device;
    device.Unplug();
    Report answer{};
    const LinkResult written = device.WriteReport(BuildCommandReport(kCmdEnterBootloader));
    const LinkResult read = device.ReadReport(answer);
    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(written.error(), LinkFailure::Gone);
    EXPECT_EQ(read.error(), LinkFailure::Gone);
    // A write that fails with Gone leaves no trace among the received reports.
    EXPECT_TRUE(device.ReceivedReports().empty());
}

TEST(VirtualDevice, StaleAnswerForTheFirstPageIsQueuedBeforeAnyRequest) {
    VirtualDevice device({{Kind::StaleAnswer, 0}});
    // No page comes before page 0, so its stale answer has to be waiting from construction.
    EXPECT_EQ(device.QueuedAnswers(), 1u);
    EXPECT_EQ(device.DropQueuedAnswers(), 1u);
    EXPECT_EQ(device.QueuedAnswers(), 0u);
}

// A late copy is still on its way after its page: a drop leaves it. It
// arrives with the next report the host writes, ahead of that one's answer,
// which is what makes it look like that answer.
TEST(VirtualDevice, ALateCopyArrivesAheadOfTheNextAnswer) {
    VirtualDevice device({{Kind::LateCopy, 0}, {Kind::RefusePage, 1}});
    // An hour cannot run out during the test, so only the next write can bring the copy in.
    device.SetCopyDelay(std::chrono::hours{1});
    const std::array<std::uint8_t, kPageSize> data{};
    ASSERT_EQ(WritePage(device, data, 0), PageResult::Accepted);
    EXPECT_EQ(device.DropQueuedAnswers(), 0u);
    // The count includes a copy still on its way, which the drop just above could not remove.
    EXPECT_EQ(device.QueuedAnswers(), 1u);

    EXPECT_EQ(WritePage(device, data, 1), PageResult::Accepted); // the copy
    EXPECT_EQ(device.DropQueuedAnswers(), 1u);                   // page 1's refusal
}

// With nothing written meanwhile, the copy arrives after its delay.
TEST(VirtualDevice, ALateCopyArrivesAfterItsDelayWhenNothingIsSent) {
    VirtualDevice device({{Kind::LateCopy, 0}});
    device.SetCopyDelay(std::chrono::milliseconds{30});
    const std::array<std::uint8_t, kPageSize> data{};
    ASSERT_EQ(WritePage(device, data, 0), PageResult::Accepted);

    // The pause outlasts the 30 ms delay, so the copy has arrived and the drop can now take it.
    device.Pause(std::chrono::milliseconds{40});
    EXPECT_EQ(device.DropQueuedAnswers(), 1u);
    EXPECT_EQ(device.QueuedAnswers(), 0u);
}

TEST(VirtualDevice, CountsTheOneWayCommands) {
    VirtualDevice device;
    EXPECT_TRUE(SendEnterBootloader(device));
    EXPECT_TRUE(SendEndOfTransfer(device));
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    // Neither command queues an answer, so nothing is left to be mistaken for a page's
    // acknowledgement.
    EXPECT_EQ(device.QueuedAnswers(), 0u);
}

} // namespace
} // namespace corvale
