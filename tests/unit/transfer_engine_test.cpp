// SPDX-License-Identifier: MIT
#include "protocol/FirmwareTransfer.h"
#include "sim/VirtualDevice.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace corvale {
namespace {

using test::Bytes;
using test::StoryOf;
using Story = std::vector<std::string>;
using Kind = DeviceFault::Kind;

class Engine : public ::testing::Test {
protected:
    void SetUp() override { device.SetTimeout(std::chrono::milliseconds{1}); }

    TransferResult Send(const Bytes& image) { return SendFirmware(device, image, observer); }

    std::size_t PagesReceived() const {
        const auto& reports = device.ReceivedReports();
        return static_cast<std::size_t>(
            std::count_if(reports.begin(), reports.end(),
                          [](const Report& r) { return r[kCommandOffset] == kCmdWritePage; }));
    }

    test::RecordingObserver observer;
    VirtualDevice device;
};

struct SizeCase {
    std::size_t size;
    std::uint32_t pages;
};

class EngineOfSize : public Engine, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EngineOfSize, SendsEveryPageThenTheEndCommand) {
    const SizeCase c = GetParam();
    const Bytes image = test::RandomBytes(c.size, static_cast<std::uint32_t>(c.size));

    const TransferResult result = Send(image);

    EXPECT_EQ(result.outcome, TransferOutcome::Completed);
    EXPECT_EQ(result.pageCount, c.pages);
    EXPECT_EQ(result.pagesAccepted, c.pages);
    EXPECT_EQ(observer.events, StoryOf(c.pages, c.pages, "end sent"));
    EXPECT_EQ(PagesReceived(), c.pages);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    EXPECT_EQ(device.ReceivedReports().back(), BuildCommandReport(kCmdEndOfTransfer));
    // The rest of a last, partial page is zero: nothing from beyond the image.
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EngineOfSize,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{31, 1},
                                           SizeCase{32, 1}, SizeCase{33, 2}, SizeCase{49151, 1536},
                                           SizeCase{49152, 1536}),
                         [](const ::testing::TestParamInfo<SizeCase>& size) {
                             return std::to_string(size.param.size);
                         });

TEST_F(Engine, PagesGoOutInOrderWithTheirNumbersAndChecksums) {
    const Bytes image = test::RandomBytes(3 * kPageSize, 7);

    Send(image);

    ASSERT_EQ(device.ReceivedReports().size(), 4u);
    for (std::uint16_t page = 0; page < 3; ++page) {
        const PageData data{image.data() + page * kPageSize, kPageSize};
        EXPECT_EQ(device.ReceivedReports()[page], BuildWritePageReport(data, page)) << page;
    }
    EXPECT_EQ(device.ChecksumErrors(), 0u);
}

TEST_F(Engine, RandomImagesArriveIntact) {
    std::mt19937 sizes(2026);
    std::uniform_int_distribution<std::size_t> size(0, kMaxImageSize);
    for (std::uint32_t round = 0; round < 20; ++round) {
        VirtualDevice fresh;
        const Bytes image = test::RandomBytes(size(sizes), round);

        ASSERT_EQ(SendFirmware(fresh, image, observer).outcome, TransferOutcome::Completed);
        EXPECT_EQ(fresh.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize)) << image.size();
        EXPECT_EQ(fresh.ChecksumErrors(), 0u);
    }
}

// One row per way a transfer can end short: the device's faults, then the
// whole story the observer must see, and what the result says.
struct EndingCase {
    const char* name;
    std::vector<DeviceFault> faults;
    Story story;
    TransferOutcome outcome;
    std::uint32_t accepted;
    PageResult pageResult;
    std::optional<LinkFailure> endFailure;
};

class Ending : public Engine, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(Ending, ObserverSeesExactlyOneStory) {
    const EndingCase& c = GetParam();
    for (const DeviceFault& fault : c.faults) {
        device.AddFault(fault);
    }

    const TransferResult result = Send(Bytes(10 * kPageSize, 0x77));

    EXPECT_EQ(observer.events, c.story);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.pageCount, 10u);
    EXPECT_EQ(result.pagesAccepted, c.accepted);
    EXPECT_EQ(result.pageResult, c.pageResult);
    EXPECT_EQ(result.endFailure, c.endFailure);
    EXPECT_EQ(device.EndOfTransferCount(), c.outcome == TransferOutcome::Completed ? 1u : 0u);
    // Nothing is sent after a failed page.
    if (c.outcome == TransferOutcome::PageFailed) {
        EXPECT_LE(PagesReceived(), c.accepted + 1u);
    }
}

constexpr auto kFailed = TransferOutcome::PageFailed;
constexpr std::optional<LinkFailure> kNone;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, Ending,
    ::testing::Values(
        EndingCase{"RefusedFirst", {{Kind::RefusePage, 0}}, StoryOf(0, 10, "failed 0/10 refused"),
                   kFailed, 0, PageResult::Refused, kNone},
        EndingCase{"RefusedMiddle", {{Kind::RefusePage, 5}}, StoryOf(5, 10, "failed 5/10 refused"),
                   kFailed, 5, PageResult::Refused, kNone},
        EndingCase{"RefusedLast", {{Kind::RefusePage, 9}}, StoryOf(9, 10, "failed 9/10 refused"),
                   kFailed, 9, PageResult::Refused, kNone},
        EndingCase{"ShortWrite", {{Kind::ShortWrite, 3}}, StoryOf(3, 10, "failed 3/10 write failed"),
                   kFailed, 3, PageResult::WriteFailed, kNone},
        EndingCase{"ShortAnswer", {{Kind::ShortAnswer, 3}}, StoryOf(3, 10, "failed 3/10 short answer"),
                   kFailed, 3, PageResult::ShortAnswer, kNone},
        EndingCase{"Silence", {{Kind::NoAnswer, 3}}, StoryOf(3, 10, "failed 3/10 no answer"),
                   kFailed, 3, PageResult::NoAnswer, kNone},
        EndingCase{"GoneMidTransfer", {{Kind::GoneAfter, 3}}, StoryOf(4, 10, "failed 4/10 device gone"),
                   kFailed, 4, PageResult::DeviceGone, kNone},
        EndingCase{"GoneBeforeTheEndCommand", {{Kind::GoneAfter, 9}}, StoryOf(10, 10, "end failed"),
                   TransferOutcome::EndOfTransferFailed, 10, PageResult::Accepted, LinkFailure::Gone},
        // A stale acknowledgement waiting in the queue must not accept a page
        // the device refused or never answered.
        EndingCase{"StaleAckBeforeRefusedPage", {{Kind::StaleAnswer, 3}, {Kind::RefusePage, 3}},
                   StoryOf(3, 10, "failed 3/10 refused"), kFailed, 3, PageResult::Refused, kNone},
        EndingCase{"StaleAckBeforeSilentFirstPage", {{Kind::StaleAnswer, 0}, {Kind::NoAnswer, 0}},
                   StoryOf(0, 10, "failed 0/10 no answer"), kFailed, 0, PageResult::NoAnswer, kNone},
        EndingCase{"DuplicatedAckDoesNotShiftLaterAnswers", {{Kind::StaleAnswer, 4}, {Kind::RefusePage, 5}},
                   StoryOf(5, 10, "failed 5/10 refused"), kFailed, 5, PageResult::Refused, kNone}),
    test::CaseName{});
// clang-format on

TEST_F(Engine, AnObserverThatStopsEndsTheTransferBetweenPages) {
    observer.stopBefore = 4;

    const TransferResult result = Send(Bytes(10 * kPageSize, 0x01));

    EXPECT_EQ(result.outcome, TransferOutcome::Interrupted);
    EXPECT_EQ(result.pagesAccepted, 4u);
    EXPECT_EQ(observer.events, StoryOf(4, 10, "interrupted 4/10"));
    EXPECT_EQ(PagesReceived(), 4u);
    EXPECT_EQ(device.EndOfTransferCount(), 0u);
}

TEST_F(Engine, WaitHookRunsWhileASilentPageIsAwaited) {
    device.SetTimeout(std::chrono::milliseconds{500});
    device.AddFault({Kind::NoAnswer, 1});
    int calls = 0;
    device.SetWaitHook([&] { ++calls; });

    Send(Bytes(3 * kPageSize, 0x01));

    // 500 ms in slices of kWaitHookInterval: the hook came back more than
    // once, so the thread was never held for the whole timeout.
    EXPECT_GE(calls, 2);
}

TEST_F(Engine, WaitHookIsNotCalledWhenAnswersComeAtOnce) {
    int calls = 0;
    device.SetWaitHook([&] { ++calls; });

    Send(Bytes(kMaxImageSize, 0x01));

    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace corvale
