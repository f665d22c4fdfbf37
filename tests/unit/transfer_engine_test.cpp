// SPDX-License-Identifier: MIT
#include "protocol/FirmwareTransfer.h"
#include "sim/VirtualDevice.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/ScheduledDevice.h"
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
        // refused: the copy, found waiting before the next page goes out,
        // fails that page unsent (once the device's rhythm is settled: on
        // pages 1 to 3 the copy is looked for, and found, at once).
        EndingCase{"StaleAckBeforeRefusedPage", {{Kind::StaleAnswer, 6}, {Kind::RefusePage, 6}},
                   StoryOf(6, 10, "failed 6/10 answered twice"), kFailed, 6,
                   PageResult::AnsweredTwice, kNone},
        EndingCase{"DuplicatedAckStopsTheTransfer", {{Kind::StaleAnswer, 7}, {Kind::RefusePage, 8}},
                   StoryOf(7, 10, "failed 7/10 answered twice"), kFailed, 7,
                   PageResult::AnsweredTwice, kNone},
        EndingCase{"StaleAckWhileTheRhythmIsNotKnown", {{Kind::StaleAnswer, 2}, {Kind::RefusePage, 2}},
                   StoryOf(1, 10, "failed 1/10 answered twice"), kFailed, 1,
                   PageResult::AnsweredTwice, kNone},
        // One waiting before the first page answered an earlier command.
        EndingCase{"StaleAckBeforeSilentFirstPage", {{Kind::StaleAnswer, 0}, {Kind::NoAnswer, 0}},
                   StoryOf(0, 10, "failed 0/10 no answer"), kFailed, 0, PageResult::NoAnswer, kNone}),
    test::CaseName{});
// clang-format on

// The transfer's timing rules, in virtual time (test::ScheduledDevice): a
// full-speed device answering each page in 2 ms, its copies and its erases
// where each row puts them.
using test::ScheduledDevice;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kFullSpeed{2};

TransferResult SendTo(ScheduledDevice& device, std::uint32_t pages, test::RecordingObserver& observer) {
    device.SetTimeout(std::chrono::seconds{5});
    return SendFirmware(device, Bytes(pages * kPageSize, 0x3C), observer);
}

// Page `twice` is answered twice, the copy `late` after the first, and the
// next page is refused: at once (found before the next page goes out), with
// the next page (ahead of its answer, as a device holding it back sends
// it), a frame later, after the next page's answer; at the start, in the
// middle and at the end. Sooner than the device answers, the copy is caught
// at the page it stands in for: the refused page is never taken as written,
// no page goes after it and no end command.
struct LateCopyCase {
    std::string name;
    std::uint16_t twice;
    microseconds late;
};

std::vector<LateCopyCase> LateCopyCases() {
    const std::pair<const char*, microseconds> whens[] = {
        {"AtOnce", microseconds{0}},
        {"WithTheNextPage", microseconds{10}},
        {"AFrameLater", microseconds{1000}},
        {"AfterTheNextAnswer", microseconds{3000}},
    };
    const std::pair<const char*, std::uint16_t> wheres[] = {{"AtTheStart", 0}, {"Midway", 4}, {"AtTheEnd", 8}};
    std::vector<LateCopyCase> cases;
    for (const auto& [when, late] : whens) {
        for (const auto& [where, twice] : wheres) {
            cases.push_back({std::string(when) + where, twice, late});
        }
    }
    return cases;
}

class LateCopy : public ::testing::TestWithParam<LateCopyCase> {
protected:
    TransferResult SendWithCopy() {
        const LateCopyCase& c = GetParam();
        device.copies.push_back({c.twice, c.late});
        device.refused.insert(static_cast<std::uint16_t>(c.twice + 1));
        return SendTo(device, 10, observer);
    }
    ScheduledDevice device;
    test::RecordingObserver observer;
};

TEST_P(LateCopy, NeverTakesTheRefusedPageAsWritten) {
    const auto refused = static_cast<std::uint16_t>(GetParam().twice + 1);

    const TransferResult result = SendWithCopy();

    EXPECT_EQ(result.outcome, kFailed);
    EXPECT_TRUE(result.pageResult == PageResult::Refused ||
                result.pageResult == PageResult::AnsweredTwice)
        << test::Name(result.pageResult);
    EXPECT_LE(result.pagesAccepted, refused);
    EXPECT_EQ(observer.events, StoryOf(result.pagesAccepted, 10, observer.events.back()));
    EXPECT_LE(*std::max_element(device.pagesSent.begin(), device.pagesSent.end()), refused);
    EXPECT_EQ(device.endCommands, 0);
}

INSTANTIATE_TEST_SUITE_P(Copies, LateCopy, ::testing::ValuesIn(LateCopyCases()),
                         [](const ::testing::TestParamInfo<LateCopyCase>& c) { return c.param.name; });

// A copy that comes as late after its page as the device answers looks like
// the answer of the page sent meanwhile, and no timing tells it apart. The
// answers then run one page behind: the write fails at the next page or at
// the end, where the last page's own answer comes while the link must be
// quiet. Never a success, never the end command.
class CopyWithinTheUsualTime : public LateCopy {};

TEST_P(CopyWithinTheUsualTime, NeverEndsInSuccess) {
    const TransferResult result = SendWithCopy();

    EXPECT_EQ(result.outcome, kFailed);
    EXPECT_EQ(device.endCommands, 0);
    EXPECT_EQ(observer.events, StoryOf(result.pagesAccepted, 10, observer.events.back()));
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopyWithinTheUsualTime,
    ::testing::Values(LateCopyCase{"AtTheStart", 0, microseconds{1800}},
                      LateCopyCase{"Midway", 4, microseconds{1800}},
                      // The copy stands in for the last page's answer.
                      LateCopyCase{"AtTheEnd", 8, microseconds{1800}}),
    [](const ::testing::TestParamInfo<LateCopyCase>& c) { return c.param.name; });

// The same over a USB bus as a Corvale on one shows it (measured with a
// gadget on dummy_hcd and usbhid): a page's round trip is 0.42 ms for a
// device answering at once, 2.6 ms for one taking 2 ms, and a copy the
// device sends right after its answer reaches the host 0.6 ms after it,
// since each crosses the bus in a transfer of its own. Whatever its answers
// take, such a copy never ends in success, and with the next page refused
// nothing is written past that page.
struct UsbCopyCase {
    std::string name;
    microseconds answer;
    std::uint16_t twice;
    bool refuseNext;
};

class CopyOverUsb : public ::testing::TestWithParam<UsbCopyCase> {};

TEST_P(CopyOverUsb, NeverEndsInSuccess) {
    const UsbCopyCase& c = GetParam();
    ScheduledDevice device;
    test::RecordingObserver observer;
    device.answerTime = [&c](std::uint16_t) { return ScheduledDevice::Clock::duration{c.answer}; };
    device.copies.push_back({c.twice, microseconds{600}});
    const auto next = static_cast<std::uint16_t>(c.twice + 1);
    if (c.refuseNext) {
        device.refused.insert(next);
    }

    const TransferResult result = SendTo(device, 10, observer);

    EXPECT_EQ(result.outcome, kFailed);
    EXPECT_EQ(device.endCommands, 0);
    EXPECT_EQ(observer.events, StoryOf(result.pagesAccepted, 10, observer.events.back()));
    if (c.refuseNext) {
        EXPECT_LE(result.pagesAccepted, next);
        EXPECT_LE(*std::max_element(device.pagesSent.begin(), device.pagesSent.end()), next);
    }
}

std::vector<UsbCopyCase> UsbCopyCases() {
    std::vector<UsbCopyCase> cases;
    for (const auto& [pace, answer] :
         {std::pair{"AnsweringAtOnce", microseconds{420}}, std::pair{"Answering2ms", microseconds{2600}}}) {
        for (const auto& [where, twice] :
             {std::pair{"AtTheStart", 0}, std::pair{"Midway", 4}, std::pair{"AtTheLastButOne", 8}}) {
            for (const bool refuseNext : {true, false}) {
                cases.push_back({std::string(pace) + where + (refuseNext ? "NextRefused" : ""), answer,
                                 static_cast<std::uint16_t>(twice), refuseNext});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Usb, CopyOverUsb, ::testing::ValuesIn(UsbCopyCases()),
                         [](const ::testing::TestParamInfo<UsbCopyCase>& c) { return c.param.name; });

// A device that answers a page only after an erase, far slower than its
// pages take, may send a copy it held back right after: the link is looked
// at once more, an answer's usual time later, and a copy found then fails the
// page. Right after the erase, or as late as an answer takes.
TEST(TransferRhythm, ACopyRightAfterASlowAnswerFailsItsPage) {
    for (const microseconds after : {microseconds{100}, microseconds{1900}}) {
        ScheduledDevice device;
        device.answerTime = [](std::uint16_t page) {
            return page == 5 ? milliseconds{25} : kFullSpeed;
        };
        device.copies.push_back({5, after});
        test::RecordingObserver observer;

        SendTo(device, 10, observer);

        EXPECT_EQ(observer.events, StoryOf(5, 10, "failed 5/10 answered twice")) << after.count();
        EXPECT_EQ(device.pagesSent.size(), 6u);
    }
}

// A healthy device costs its own time: a page counts as soon as its answer
// accepts it. The link is given time to stay quiet after an answer far
// slower than the device's pages (an erase: an answer's usual time), after
// pages 1 to 3 (the device's rhythm not known yet; after an erase of page 0,
// page 1 until its own answer could still come), and once before the end
// command; never after the pages of a steady rhythm. The largest image, on
// devices as bootloaders answer: the write's whole time against the
// device's own.
struct ProfileCase {
    const char* name;
    milliseconds pace;
    milliseconds erase; // 0: no erase
    unsigned every;     // 0: page 0 alone
    int waits; // pages 1 to 3, an erase but page 0's, the end
    double mostOfItsTime;
};

class DeviceProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(DeviceProfile, CostsTheDevicesOwnTime) {
    const ProfileCase& c = GetParam();
    ScheduledDevice device;
    device.answerTime = [c](std::uint16_t page) -> ScheduledDevice::Clock::duration {
        const bool erases = c.erase.count() > 0 && (c.every == 0 ? page == 0 : page % c.every == 0);
        return erases ? c.erase : c.pace;
    };
    test::RecordingObserver observer;
    constexpr auto kPages = static_cast<std::uint32_t>(kMaxImageSize / kPageSize);

    const TransferResult result = SendTo(device, kPages, observer);

    EXPECT_EQ(result.outcome, TransferOutcome::Completed);
    EXPECT_EQ(device.endCommands, 1);
    EXPECT_EQ(device.pauses, c.waits);
    const double cost = std::chrono::duration<double>(device.Elapsed()).count() /
                        std::chrono::duration<double>(device.deviceTime).count();
    EXPECT_LE(cost, c.mostOfItsTime);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Profiles, DeviceProfile,
    ::testing::Values(
        ProfileCase{"FullSpeed", kFullSpeed, milliseconds{0}, 0, 3 + 1, 1.01},
        ProfileCase{"OneMillisecond", milliseconds{1}, milliseconds{0}, 0, 3 + 1, 1.01},
        ProfileCase{"Erases1KiBPages", kFullSpeed, milliseconds{25}, 32, 3 + 47 + 1, 1.03},
        ProfileCase{"Erases2KiBPages", kFullSpeed, milliseconds{40}, 64, 3 + 23 + 1, 1.03},
        ProfileCase{"Erases16KiBSectors", kFullSpeed, milliseconds{300}, 512, 3 + 2 + 1, 1.02},
        ProfileCase{"ErasesTheApplicationFirst", kFullSpeed, milliseconds{800}, 0, 3 + 1, 1.02}),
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
