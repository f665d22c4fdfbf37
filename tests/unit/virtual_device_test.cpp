#include "protocol/Bootloader.h"
#include "sim/VirtualDevice.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using Kind = DeviceFault::Kind;

std::array<std::uint8_t, kPageSize> PageOf(std::uint8_t value) {
    std::array<std::uint8_t, kPageSize> page;
    page.fill(value);
    return page;
}

TEST(VirtualDevice, AnswersEachPageWithAWholeAcknowledgement) {
    VirtualDevice device;
    ASSERT_EQ(device.WriteReport(BuildWritePageReport(PageOf(3), 258)), kReportSize);

    Report answer{};
    ASSERT_EQ(device.ReadReport(answer), kReportSize);
    EXPECT_EQ(answer[kAnswerStatusOffset], kPageAck);
    EXPECT_EQ(answer[3], 0x02);
    EXPECT_EQ(answer[4], 0x01);
    EXPECT_EQ(device.PagesAccepted(), 1u);
    EXPECT_EQ(device.RebuiltImage().size(), 259 * kPageSize);
    EXPECT_EQ(device.RebuiltImage()[258 * kPageSize], 3);
}

TEST(VirtualDevice, RefusesAPageWhoseChecksumDoesNotMatch) {
    VirtualDevice device;
    Report report = BuildWritePageReport(PageOf(1), 0);
    report[kChecksumOffset] ^= 0x01;

    ASSERT_EQ(device.WriteReport(report), kReportSize);

    Report answer{};
    ASSERT_EQ(device.ReadReport(answer), kReportSize);
    EXPECT_NE(answer[kAnswerStatusOffset], kPageAck);
    EXPECT_EQ(device.ChecksumErrors(), 1u);
    EXPECT_TRUE(device.RebuiltImage().empty());
    EXPECT_EQ(device.ReceivedReports(), std::vector<Report>{report});
}

TEST(VirtualDevice, SilenceLastsTheLinkTimeoutAndReadsNothing) {
    VirtualDevice device({{Kind::NoAnswer, 0}});
    device.SetTimeout(std::chrono::milliseconds{20});
    ASSERT_EQ(device.WriteReport(BuildWritePageReport(PageOf(1), 0)), kReportSize);

    Report answer{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.ReadReport(answer), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{20});
    EXPECT_EQ(device.LastFailure(), LinkFailure::Timeout);
}

TEST(VirtualDevice, UnpluggedDeviceFailsEveryCallAtOnce) {
    VirtualDevice device;
    device.Unplug();
    Report answer{};
    EXPECT_EQ(device.WriteReport(BuildCommandReport(kCmdEnterBootloader)), 0u);
    EXPECT_EQ(device.ReadReport(answer), 0u);
    EXPECT_EQ(device.LastFailure(), LinkFailure::Gone);
    EXPECT_TRUE(device.ReceivedReports().empty());
}

TEST(VirtualDevice, StaleAnswerForTheFirstPageIsQueuedBeforeAnyRequest) {
    VirtualDevice device({{Kind::StaleAnswer, 0}});
    EXPECT_EQ(device.QueuedAnswers(), 1u);
    device.DropQueuedAnswers();
    EXPECT_EQ(device.QueuedAnswers(), 0u);
}

TEST(VirtualDevice, CountsTheOneWayCommands) {
    VirtualDevice device;
    EXPECT_TRUE(SendEnterBootloader(device));
    EXPECT_TRUE(SendEndOfTransfer(device));
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    EXPECT_EQ(device.QueuedAnswers(), 0u);
}

} // namespace
} // namespace corvale
