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

// The bus of the choice table: three Corvales and a mouse among them.
enum class Bus { Four, Empty, FirstRefusesAccess, ListingFails };

std::unique_ptr<SimulatedHid> MakeBus(Bus bus) {
    auto hid = std::make_unique<SimulatedHid>();
    if (bus == Bus::Empty) {
        return hid;
    }
    hid->AddDevice("/dev/hidraw1", kCorvaleIds, "A1");
    hid->AddDevice("/dev/hidraw2", UsbIds{0x046D, 0xC077}, "MOUSE"); // not a Corvale
    hid->AddDevice("/dev/hidraw3", kCorvaleIds, "B2");
    hid->AddDevice("/dev/hidraw4", kCorvaleIds, "");
    if (bus == Bus::FirstRefusesAccess) {
        hid->RefuseOpen("/dev/hidraw1", OpenFailure::AccessDenied, "Permission denied");
    }
    if (bus == Bus::ListingFails) {
        hid->FailEnumeration();
    }
    return hid;
}

struct ChoiceCase {
    const char* name;
    Bus bus;
    DeviceChoice choice;
    bool countPresent;
    std::string opened;  // empty: none
    std::size_t present; // what the first-of-several notice would count
    Explanation explanation;
    bool pathsAreTyped = true;
};

class DeviceChosen : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChosen, OpensTheOneNamedOrTellsWhyNone) {
    const ChoiceCase& c = GetParam();
    const auto hid = MakeBus(c.bus);
    const auto link = hid->NewLink();
    const DeviceAdvice advice{
        {"none found", "plug it in"}, "see the list", "fix access", c.pathsAreTyped};

    const DeviceOpening opening =
        OpenDevice(hid->Enumerator(), *link, c.choice, advice, c.countPresent);

    EXPECT_EQ(opening.discovery ? *opening.discovery : "", c.opened);
    EXPECT_EQ(link->IsOpen(), !c.opened.empty());
    EXPECT_EQ(opening.present, c.present);
    EXPECT_EQ(opening.explanation.error, c.explanation.error);
    EXPECT_EQ(opening.explanation.hint, c.explanation.hint);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Choices, DeviceChosen, ::testing::Values(
    ChoiceCase{"FirstOfSeveralCounted", Bus::Four, {}, true, "/dev/hidraw1", 3, {}},
    ChoiceCase{"FirstOfSeveralAsTheWindowTakesIt", Bus::Four, {}, false, "/dev/hidraw1", 0, {}},
    ChoiceCase{"BySerial", Bus::Four, {"", "B2"}, true, "/dev/hidraw3", 0, {}},
    ChoiceCase{"ByPath", Bus::Four, {"/dev/hidraw4", ""}, true, "/dev/hidraw4", 0, {}},
    ChoiceCase{"PathOfAnotherDevice", Bus::Four, {"/dev/hidraw2", ""}, true, "", 0,
               {"/dev/hidraw2 is not a Corvale device (USB 046d:c077)", "see the list"}},
    ChoiceCase{"PathOfNothing", Bus::Four, {"/dev/hidraw9", ""}, true, "", 0,
               {"/dev/hidraw9: no such HID device", "see the list"}},
    // The page's own list named it, and it has gone since.
    ChoiceCase{"PathFromTheFrontEndsListGone", Bus::Four, {"webhid:9", ""}, true, "", 0,
               {"none found", "plug it in"}, false},
    ChoiceCase{"MistypedSerial", Bus::Four, {"", "B3"}, true, "", 0,
               {"no Corvale device with serial number B3", "the serial numbers present are A1, B2"}},
    ChoiceCase{"PathWithAnotherSerial", Bus::Four, {"/dev/hidraw3", "A1"}, true, "", 0,
               {"/dev/hidraw3 has another serial number than A1", "see the list"}},
    ChoiceCase{"NoneAtAll", Bus::Empty, {}, true, "", 0, {"none found", "plug it in"}},
    ChoiceCase{"SerialWhenNoneHasOne", Bus::Empty, {"", "B2"}, true, "", 0,
               {"no Corvale device with serial number B2", "plug it in"}},
    ChoiceCase{"AccessDenied", Bus::FirstRefusesAccess, {}, true, "", 0,
               {"cannot open /dev/hidraw1: Permission denied", "fix access"}},
    ChoiceCase{"ListingFails", Bus::ListingFails, {}, true, "", 0,
               {"the system could not list its HID devices", ""}},
    ChoiceCase{"ListingFailsForASerial", Bus::ListingFails, {"", "A1"}, true, "", 0,
               {"the system could not list its HID devices", ""}}),
    test::CaseName{});
// clang-format on

TEST(DeviceChoice, ListsWhatTheChoiceAdmitsAndNamesTheFirstOfSeveral) {
    const auto hid = MakeBus(Bus::Four);
    const auto paths = [&](const DeviceChoice& choice) {
        std::vector<std::string> found;
        const auto devices = MatchingDevices(hid->Enumerator(), choice);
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
    EXPECT_EQ(PresentSerials(hid->Enumerator()), "A1, B2");
    EXPECT_EQ(FirstOfSeveralNotice("/dev/hidraw1", 3),
              "3 Corvale devices present; this is the first, /dev/hidraw1");
}

// A board that comes back from its reboot during the wait is found, and
// the wait tells how long is left while it lasts.
TEST(DeviceChoice, AwaitingFindsABoardThatArrivesDuringTheWait) {
    SimulatedHid hid;
    std::vector<std::chrono::seconds> told;
    const auto devices = AwaitDevices(hid.Enumerator(), {}, std::chrono::seconds{30},
                                      [&](std::chrono::seconds left) {
                                          told.push_back(left);
                                          if (told.size() == 2) {
                                              hid.AddDevice("/dev/hidraw5", kCorvaleIds, "LATE");
                                          }
                                      });
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ(devices->front().serial, "LATE");
    ASSERT_EQ(told.size(), 2u);
    // A countdown: never more than the wait, never going up.
    EXPECT_LE(told.front(), std::chrono::seconds{30});
    EXPECT_GE(told.front(), told.back());
}

} // namespace
} // namespace corvale
