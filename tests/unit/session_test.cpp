// SPDX-License-Identifier: MIT
// Every way a command can end, explained once for every front end: the
// error in a few words and the next step that fits it.
#include "session/Devices.h"
#include "session/Explain.h"
#include "sim/SimulatedHid.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using namespace std::chrono_literals;

struct ExplainCase {
    const char* name;
    TransferResult result;
    std::string error;
    std::string hintStart; // empty: no hint at all
};

class TransferExplained : public ::testing::TestWithParam<ExplainCase> {};

TEST_P(TransferExplained, SaysWhatHappenedAndWhatToDo) {
    const ExplainCase& c = GetParam();
    const Explanation explained = ExplainTransfer(c.result, {5000ms, "with --timeout MS"});
    EXPECT_EQ(explained.error, c.error);
    EXPECT_EQ(explained.hint.rfind(c.hintStart, 0), 0u) << explained.hint;
    EXPECT_EQ(explained.hint.empty(), c.hintStart.empty()) << explained.hint;
}

constexpr auto kPageFailed = TransferOutcome::PageFailed;
constexpr const char* kPartial = "the device now holds part of the new image: ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, TransferExplained, ::testing::Values(
    ExplainCase{"Completed", {TransferOutcome::Completed, 4, 4, PageResult::Accepted, {}}, "", ""},
    ExplainCase{"RefusedFirstPage", {kPageFailed, 4, 0, PageResult::Refused, {}},
                "page 0: refused by the device", "no page was accepted: write it again"},
    ExplainCase{"RefusedLater", {kPageFailed, 4, 2, PageResult::Refused, {}},
                "page 2: refused by the device", std::string(kPartial) + "write it again"},
    ExplainCase{"NoAnswer", {kPageFailed, 4, 1, PageResult::NoAnswer, {}},
                "page 1: the device did not answer in time (timeout 5000 ms)",
                std::string(kPartial) + "write it again, or give it more time with --timeout MS"},
    ExplainCase{"WriteFailed", {kPageFailed, 4, 1, PageResult::WriteFailed, {}},
                "page 1: the page could not be sent whole (timeout 5000 ms)", kPartial},
    ExplainCase{"DeviceGone", {kPageFailed, 4, 3, PageResult::DeviceGone, {}},
                "page 3: the device is gone",
                std::string(kPartial) + "connect it again, in its bootloader, and write the image again"},
    ExplainCase{"ShortAnswer", {kPageFailed, 4, 0, PageResult::ShortAnswer, {}},
                "page 0: the device's answer was not whole", "no page was accepted"},
    ExplainCase{"AnsweredTwice", {kPageFailed, 4, 2, PageResult::AnsweredTwice, {}},
                "page 2: the device answered a page twice", "an answer carries no page number"},
    ExplainCase{"Interrupted", {TransferOutcome::Interrupted, 4, 2, PageResult::Accepted, {}},
                "interrupted at page 2/4", kPartial},
    ExplainCase{"EndOfTransferFailed",
                {TransferOutcome::EndOfTransferFailed, 4, 4, PageResult::Accepted, LinkFailure::Gone},
                "end of transfer: the device is gone", "every page was accepted, but the device was not told"}),
    test::CaseName{});
// clang-format on

// The page has no option for it: the reason is said instead.
TEST(TransferExplainedWithoutAnOption, NamesTheSlowFlashErase) {
    const Explanation explained =
        ExplainTransfer({kPageFailed, 4, 1, PageResult::NoAnswer, {}}, {200ms, ""});
    EXPECT_EQ(explained.error, "page 1: the device did not answer in time (timeout 200 ms)");
    EXPECT_NE(explained.hint.find("give it more time (a flash erase can be slow)"),
              std::string::npos)
        << explained.hint;
}

TEST(OpenFailureExplained, GivesTheSystemsAdviceOnlyForAccessDenied) {
    DiscoveryFailure busy{DiscoveryFailure::Kind::OpenFailed,
                          "/dev/hidraw2",
                          {OpenFailure::Other, "Device or resource busy"}};
    EXPECT_EQ(ExplainOpenFailure(busy, "install the rule").error,
              "cannot open /dev/hidraw2: Device or resource busy");
    EXPECT_EQ(ExplainOpenFailure(busy, "install the rule").hint.rfind("close other programs", 0),
              0u);
    busy.openError.failure = OpenFailure::AccessDenied;
    EXPECT_EQ(ExplainOpenFailure(busy, "install the rule").hint, "install the rule");
    EXPECT_EQ(ExplainOpenFailure(busy, "").hint.rfind("close other programs", 0), 0u);
}

TEST(DeviceChoice, PicksByPathAndSerialAndTellsTheFirstOfSeveral) {
    SimulatedHid hid;
    hid.AddDevice("/dev/hidraw1", kCorvaleIds, "A1");
    hid.AddDevice("/dev/hidraw2", UsbIds{0x046D, 0xC077}, "MOUSE"); // not a Corvale
    hid.AddDevice("/dev/hidraw3", kCorvaleIds, "B2");
    hid.AddDevice("/dev/hidraw4", kCorvaleIds, "");

    const auto paths = [&](const DeviceChoice& choice) {
        std::vector<std::string> found;
        const auto devices = MatchingDevices(hid.Enumerator(), choice);
        EXPECT_TRUE(devices.has_value());
        if (devices) {
            for (const HidInterface& device : *devices) {
                found.push_back(device.path);
            }
        }
        return found;
    };
    EXPECT_EQ(paths({}),
              (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw3", "/dev/hidraw4"}));
    EXPECT_EQ(paths({"", "B2"}), std::vector<std::string>{"/dev/hidraw3"});
    EXPECT_EQ(paths({"/dev/hidraw3", "A1"}), std::vector<std::string>{});
    EXPECT_EQ(paths({"/dev/hidraw2", ""}), std::vector<std::string>{});
    EXPECT_EQ(PresentSerials(hid.Enumerator()), "A1, B2");
    EXPECT_EQ(FirstOfSeveralNotice("/dev/hidraw1", 3),
              "3 Corvale devices present; this is the first, /dev/hidraw1");
}

} // namespace
} // namespace corvale
