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
#include <thread>
#include <utility>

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
        // An acknowledgement sent twice must never accept a page the device
        // refused: the copy fails the page it came after, which may have
        // been taken on an earlier page's answer.
        EndingCase{"StaleAckBeforeRefusedPage", {{Kind::StaleAnswer, 3}, {Kind::RefusePage, 3}},
                   StoryOf(2, 10, "failed 2/10 answered twice"), kFailed, 2,
                   PageResult::AnsweredTwice, kNone},
        EndingCase{"DuplicatedAckStopsTheTransfer", {{Kind::StaleAnswer, 4}, {Kind::RefusePage, 5}},
                   StoryOf(3, 10, "failed 3/10 answered twice"), kFailed, 3,
                   PageResult::AnsweredTwice, kNone},
        // One waiting before the first page answered an earlier command.
        EndingCase{"StaleAckBeforeSilentFirstPage", {{Kind::StaleAnswer, 0}, {Kind::NoAnswer, 0}},
                   StoryOf(0, 10, "failed 0/10 no answer"), kFailed, 0, PageResult::NoAnswer, kNone}),
    test::CaseName{});
// clang-format on

// A device that answers like a full-speed one (2 ms) answers page `twice`
// twice, the copy `late` after the first, and refuses the next page. Each
// row puts the copy elsewhere: within the page's own wait for quiet, in the
// next page's exchange ahead of its answer (it is read as that answer), and
// after the next page's answer. Whichever, the refused page is never taken
// as written and no page goes after it.
struct LateCopyCase {
    const char* name;
    std::uint16_t twice;
    std::chrono::microseconds late;
};

class LateCopy : public Engine, public ::testing::WithParamInterface<LateCopyCase> {};

TEST_P(LateCopy, NeverTakesTheRefusedPageAsWritten) {
    const LateCopyCase& c = GetParam();
    const auto refused = static_cast<std::uint16_t>(c.twice + 1);
    device.SetTimeout(std::chrono::seconds{2});
    device.SetAnswerDelay(std::chrono::milliseconds{2});
    device.SetCopyDelay(c.late);
    device.AddFault({Kind::LateCopy, c.twice});
    device.AddFault({Kind::RefusePage, refused});

    const TransferResult result = Send(Bytes(10 * kPageSize, 0x3C));

    EXPECT_EQ(result.outcome, kFailed);
    EXPECT_TRUE(result.pageResult == PageResult::Refused ||
                result.pageResult == PageResult::AnsweredTwice)
        << test::Name(result.pageResult);
    EXPECT_LE(result.pagesAccepted, refused);
    EXPECT_EQ(observer.events, StoryOf(result.pagesAccepted, 10, observer.events.back()));
    EXPECT_LE(PagesReceived(), refused + 1u);
    EXPECT_EQ(device.EndOfTransferCount(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Copies, LateCopy,
    ::testing::Values(
        LateCopyCase{"WithinTheWaitForQuiet", 0, std::chrono::microseconds{300}},
        LateCopyCase{"AheadOfTheNextAnswer", 0, std::chrono::microseconds{2500}},
        LateCopyCase{"AfterTheNextAnswer", 0, std::chrono::microseconds{8000}},
        LateCopyCase{"AheadOfTheNextAnswerMidway", 4, std::chrono::microseconds{2500}},
        LateCopyCase{"AheadOfTheLastAnswer", 8, std::chrono::microseconds{2500}}),
    test::CaseName{});
// clang-format on

// The copy read as the next page's answer, deterministically: the link
// hands over page 0's copy as page 1's answer and page 1's own answer (a
// refusal) only once the transfer waits for quiet.
class CopyReadFirstLink final : public DeviceLink {
public:
    std::vector<std::uint16_t> pagesSent;
    LinkResult WriteReport(const Report& report) override {
        if (report[kCommandOffset] == kCmdWritePage) {
            pagesSent.push_back(GetLittleEndian16(report, kPageNumberOffset));
        }
        return {};
    }
    LinkResult ReadReport(Report& report) override {
        // An answer takes a while, so there is a time to stay quiet for.
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
        report = Report{};
        report[kAnswerStatusOffset] = kPageAck; // page 0's answer, then its copy
        if (pagesSent.size() == 2) {
            refusalOnItsWay_ = true;
        }
        return {};
    }
    std::size_t DropQueuedAnswers() override { return std::exchange(refusalArrived_, 0); }
    void Pause(std::chrono::microseconds) override {
        if (refusalOnItsWay_) {
            refusalArrived_ = 1;
        }
    }

private:
    bool refusalOnItsWay_ = false;
    std::size_t refusalArrived_ = 0;
};

TEST(TransferQuiet, AnAnswerAfterTheOneTakenFailsThePageBeforeTheNextGoesOut) {
    CopyReadFirstLink link;
    test::RecordingObserver observer;

    const TransferResult result = SendFirmware(link, Bytes(4 * kPageSize, 0x01), observer);

    EXPECT_EQ(observer.events, StoryOf(1, 4, "failed 1/4 answered twice"));
    EXPECT_EQ(result.pageResult, PageResult::AnsweredTwice);
    EXPECT_EQ(link.pagesSent, (std::vector<std::uint16_t>{0, 1}));
}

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
