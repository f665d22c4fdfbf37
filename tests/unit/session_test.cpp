// SPDX-License-Identifier: MIT
// Every way a command can end, explained once for every front end: the
// error in a few words and the next step that fits it.
#include "protocol/Bootloader.h"
#include "session/BusWatch.h"
#include "session/Devices.h"
#include "session/Explain.h"
#include "session/Restart.h"
#include "session/PlugTracker.h"
#include "sim/SimulatedHid.h"
#include "tests/support/CaseName.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace corvale {
namespace {

using namespace std::chrono_literals;

// Turns transfer results, failed opens, device choices and board restarts into the texts and
// outcomes a front end shows, and checks them against tables. Transfer results are built by hand,
// while choices and restarts run on a simulated bus, so no hardware is needed. The plug tracker is
// fed made-up times and device lists, which lets its rows cover seconds without waiting. In a row
// here the error must match exactly, but the hint only by its beginning.
struct ExplainCase {
    const char* name;
    TransferResult result;
    std::string error;
    std::string hintStart; // empty: no hint at all
};

class TransferExplained : public ::testing::TestWithParam<ExplainCase> {};

TEST_P(TransferExplained, SaysWhatHappenedAndWhatToDo) {
    const ExplainCase& c = GetParam();
    // The advice carries the timeout, which the error text quotes, and the words for changing it.
    // Its third member, the way to the bootloader, is left out here, so a first page without an
    // answer would get the plain hint.
    const Explanation explained = ExplainTransfer(c.result, {5000ms, "with --timeout MS"});
    EXPECT_EQ(explained.error, c.error);
    // rfind with position 0 can match at the very start only, which makes this a test for a
    // prefix.
    EXPECT_EQ(explained.hint.rfind(c.hintStart, 0), 0u) << explained.hint;
    // An empty prefix matches any hint, so the line above proves nothing for a row that expects
    // none. This one does.
    EXPECT_EQ(explained.hint.empty(), c.hintStart.empty()) << explained.hint;
}

constexpr auto kPageFailed = TransferOutcome::PageFailed;
// Starts the hint once at least one page was accepted. The second number in a result is the count
// of accepted pages and also the index of the page that failed: 4, 2 gives "page 2" and this
// prefix, 4, 0 gives "page 0" and "no page was accepted".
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

// A board that never answers its first page most likely runs its
// application: the front end's way to its bootloader comes first, where it
// was not taken already.
TEST(TransferExplainedOnTheFirstPage, SuggestsTheBootloaderBeforeMoreTime) {
    // No page accepted and no answer: the one combination here for which the application is
    // suspected.
    const TransferResult unanswered{kPageFailed, 4, 0, PageResult::NoAnswer, {}};
    const Explanation inApplication =
        ExplainTransfer(unanswered, {5000ms, "with --timeout MS", "write it with --enter-bootloader"});
    EXPECT_EQ(inApplication.hint,
              "no page was accepted: the board may be running its application rather than its "
              "bootloader: write it with --enter-bootloader; or give it more time with --timeout MS");
    // Without a way to the bootloader in the advice, the guess about the application is dropped
    // and the hint falls back to writing again.
    const Explanation restartedAlready = ExplainTransfer(unanswered, {5000ms, "with --timeout MS"});
    EXPECT_EQ(restartedAlready.hint, "no page was accepted: write it again, or give it more time with --timeout MS");
    // Two pages were accepted, so the bootloader is clearly running, and the hint must not send
    // the user there although the advice offers the way.
    const Explanation later = ExplainTransfer({kPageFailed, 4, 2, PageResult::NoAnswer, {}},
                                              {5000ms, "with --timeout MS", "write it with --enter-bootloader"});
    EXPECT_EQ(later.hint.find("application"), std::string::npos) << later.hint;
}

// The page has no option for it: the reason is said instead.
TEST(TransferExplainedWithoutAnOption, NamesTheSlowFlashErase) {
    // The empty string says that this front end has no option for the timeout. The error still
    // quotes the 200 ms.
    const Explanation explained =
        ExplainTransfer({kPageFailed, 4, 1, PageResult::NoAnswer, {}}, {200ms, ""});
    EXPECT_EQ(explained.error, "page 1: the device did not answer in time (timeout 200 ms)");
    EXPECT_NE(explained.hint.find("give it more time (a flash erase can be slow)"),
              std::string::npos)
        << explained.hint;
}

TEST(OpenFailureExplained, GivesTheSystemsAdviceOnlyForAccessDenied) {
    // Path, failure kind and system message are all filled in, since the error text is made from
    // the path and the message and the hint depends on the kind.
    DiscoveryFailure busy{DiscoveryFailure::Kind::OpenFailed,
                          "/dev/hidraw2",
                          {OpenFailure::Other, "Device or resource busy"}};
    EXPECT_EQ(ExplainOpenFailure(busy, "install the rule").error,
              "cannot open /dev/hidraw2: Device or resource busy");
    EXPECT_EQ(ExplainOpenFailure(busy, "install the rule").hint.rfind("close other programs", 0),
              0u);
    // Only the kind changes, so the different hint can come from nothing else.
    busy.openError.failure = OpenFailure::AccessDenied;
    EXPECT_EQ(ExplainOpenFailure(busy, "install the rule").hint, "install the rule");
    // With no advice from the system, access denied gets the general hint rather than an empty
    // one.
    EXPECT_EQ(ExplainOpenFailure(busy, "").hint.rfind("close other programs", 0), 0u);
}

// The bus of the choice table: three Corvales and a mouse among them.
enum class Bus { Four, Empty, FirstRefusesAccess, ListingFails };

std::unique_ptr<SimulatedHid> MakeBus(Bus bus) {
    auto hid = std::make_unique<SimulatedHid>();
    // The empty bus returns before the refusal and the listing failure are set up, as these belong
    // to the buses that have devices.
    if (bus == Bus::Empty) {
        return hid;
    }
    hid->AddDevice("/dev/hidraw1", kCorvaleIds, "A1");
    hid->AddDevice("/dev/hidraw2", UsbIds{0x046D, 0xC077}, "MOUSE"); // not a Corvale
    hid->AddDevice("/dev/hidraw3", kCorvaleIds, "B2");
    // A Corvale without a serial number: it counts as present and can be chosen by path, but does
    // not appear among the serial numbers in a hint.
    hid->AddDevice("/dev/hidraw4", kCorvaleIds, "");
    // The refusal is set on the device that an open choice would take first, so the test shows
    // that the search stops there with an error instead of moving on to hidraw3.
    if (bus == Bus::FirstRefusesAccess) {
        hid->RefuseOpen("/dev/hidraw1", OpenFailure::AccessDenied, "Permission denied");
    }
    if (bus == Bus::ListingFails) {
        hid->FailEnumeration();
    }
    return hid;
}

// One choice on one bus and what must come of it. A row expects either an opened path with an
// empty explanation, or an empty path with an error and, where there is one, a hint.
struct ChoiceCase {
    const char* name;
    Bus bus;
    DeviceChoice choice;
    // Whether the caller wants the number of devices. Without it, present stays 0 even when
    // several are there.
    bool countPresent;
    std::string opened;  // empty: none
    std::size_t present; // what the first-of-several notice would count
    Explanation explanation;
    // True where the user types paths, so that an unknown path is named as such. False where the
    // front end listed the paths itself: one that is missing has then gone, and the answer is the
    // ordinary "none found".
    bool pathsAreTyped = true;
};

class DeviceChosen : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChosen, OpensTheOneNamedOrTellsWhyNone) {
    const ChoiceCase& c = GetParam();
    const auto hid = MakeBus(c.bus);
    const auto link = hid->NewLink();
    // Short marker texts, each different, so that a row shows which piece of advice was picked and
    // not just that there was some.
    const DeviceAdvice advice{
        {"none found", "plug it in"}, "see the list", "fix access", c.pathsAreTyped};

    const DeviceOpening opening =
        OpenDevice(hid->Enumerator(), *link, c.choice, advice, c.countPresent);

    EXPECT_EQ(opening.discovery ? *opening.discovery : "", c.opened);
    // The link must agree with the result: open when a path was returned, and left closed after
    // any failure, including a path that exists but does not fit the choice.
    EXPECT_EQ(link->IsOpen(), !c.opened.empty());
    // The three Corvales count and the mouse does not. A choice by serial or path gives 0, as
    // there is nothing to tell about the others.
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
    // Lists the paths a choice admits. A failed listing is reported by the expectation inside and
    // gives an empty list, so it cannot pass as a choice that matches nothing.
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
    // Path and serial number must both fit: hidraw3 exists, but its serial number is B2.
    EXPECT_EQ(paths({"/dev/hidraw3", "A1"}), std::vector<std::string>{});
    // A path alone does not admit a device with foreign USB ids.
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
    BusWatch bus{hid};
    const auto devices = AwaitDevices(bus, {}, std::chrono::seconds{30},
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

// The bus watch every wait shares: one event is heard by each view that
// waits, whichever of them listens to the system for it.
TEST(BusWatch, EveryViewHearsAnEventWhoeverListensForIt) {
    SimulatedHid hid;
    BusWatch bus{hid};
    std::array<BusWatch::View, 3> views{BusWatch::View{bus}, BusWatch::View{bus},
                                        BusWatch::View{bus}};
    const auto listed = BusWatch::Clock::now();
    for (BusWatch::View& view : views) {
        ASSERT_TRUE(view.List().has_value());
    }
    // Short of the time to list anyway (whenever a loaded machine let the
    // test get there before it), only an event makes a view look.
    const auto beforeListingAnyway = [&] { return BusWatch::Clock::now() - listed < kListAnyway; };
    const bool unheard = views[0].WaitForChange(30ms);
    if (beforeListingAnyway()) {
        EXPECT_FALSE(unheard);
    }
    std::array<bool, 3> heard{};
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < views.size(); ++i) {
        waiting.emplace_back([&, i] { heard[i] = views[i].WaitForChange(1000ms); });
    }
    hid.AddDevice("/dev/hidraw7", kCorvaleIds, "NEW");
    for (std::thread& thread : waiting) {
        thread.join();
    }
    EXPECT_EQ(heard, (std::array<bool, 3>{true, true, true}));
    // Heard once: until the next event, nothing more to look at.
    const bool again = views[1].WaitForChange(30ms);
    if (beforeListingAnyway()) {
        EXPECT_FALSE(again);
    }
}

// A system without device events: the bus is listed on a short timer, and
// at once by a view that has not listed it yet.
TEST(BusWatch, WithoutEventsListsOnATimer) {
    class NoEvents final : public HidBackend {
    public:
        HidEnumerator& Enumerator() override { return hid.Enumerator(); }
        std::unique_ptr<HidLink> NewLink() override { return hid.NewLink(); }
        SimulatedHid hid;
    } backend;
    BusWatch bus{backend};
    BusWatch::View view{bus};
    EXPECT_TRUE(view.WaitForChange(0ms));
    const auto listed = BusWatch::Clock::now();
    ASSERT_TRUE(view.List().has_value());
    const bool early = view.WaitForChange(kListWithoutEvents / 10);
    if (BusWatch::Clock::now() - listed < kListWithoutEvents) { // a loaded machine may be later
        EXPECT_FALSE(early);
    }
    EXPECT_TRUE(view.WaitForChange(kListWithoutEvents * 20));
}

// --enter-bootloader's one step: a board that restarts is followed to its
// bootloader (by serial number, or by path without one), one that stays is
// taken as there already, one that never comes back is told as such.
struct RestartCase {
    const char* name;
    std::string serial;
    std::optional<std::chrono::milliseconds> restart; // nullopt: a bootloader, it stays
    // How long the restart may take. NeverBack sets 1 s against a board that needs 60 s, so the
    // limit decides and the test does not wait for the board.
    std::chrono::milliseconds comeBackWithin;
    // The answer of the callback that is asked whether to go on waiting. False stands for a user
    // who stopped the command.
    bool keepGoing;
    Restart::Way way;
};

class RestartToBootloader : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartToBootloader, FollowsTheBoardToItsBootloader) {
    const RestartCase& c = GetParam();
    SimulatedHid bus;
    const HidInterface board{kCorvaleIds, "/dev/hidraw2", c.serial};
    VirtualDevice& first = bus.AddDevice(board.path, kCorvaleIds, c.serial);
    if (c.restart) {
        bus.StartInApplication(board.path, *c.restart);
    }
    const std::unique_ptr<HidLink> link = bus.NewLink();
    ASSERT_TRUE(link->Open(board.path));
    BusWatch watch{bus};

    const Restart restart =
        RestartInBootloader(watch, *link, board, c.comeBackWithin, [&] { return c.keepGoing; });

    EXPECT_EQ(restart.way, c.way);
    EXPECT_EQ(first.EnterBootloaderCount(), 1u);
    switch (c.way) {
    case Restart::Way::Restarted:
    case Restart::Way::AlreadyThere: {
        // The link is open on the board as it is now, and a page reaches it.
        EXPECT_EQ(restart.path, board.path);
        const std::array<std::uint8_t, kPageSize> data{};
        EXPECT_EQ(WritePage(*link, data, 0), PageResult::Accepted);
        EXPECT_EQ(bus.DeviceAt(board.path)->PagesAccepted(), 1u);
        EXPECT_EQ(&first != bus.DeviceAt(board.path), c.way == Restart::Way::Restarted);
        break;
    }
    case Restart::Way::DidNotComeBack:
        EXPECT_EQ(restart.explanation.error,
                  "the device left for its bootloader and was not back within 1 s");
        break;
    default:
        break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Boards, RestartToBootloader, ::testing::Values(
    RestartCase{"ApplicationWithSerial", "A1", 50ms, 30s, true, Restart::Way::Restarted},
    RestartCase{"ApplicationWithoutSerial", "", 50ms, 30s, true, Restart::Way::Restarted},
    // Its bootloader is back at the same path before the bus is first
    // looked at (a loaded machine, a quick restart): it still left.
    RestartCase{"BackAtTheSamePathBeforeTheFirstLook", "A1", 0ms, 30s, true, Restart::Way::Restarted},
    RestartCase{"BootloaderStays", "A1", std::nullopt, 30s, true, Restart::Way::AlreadyThere},
    RestartCase{"NeverBack", "A1", 60s, 1s, true, Restart::Way::DidNotComeBack},
    RestartCase{"StoppedMeanwhile", "A1", 50ms, 30s, false, Restart::Way::Stopped}), test::CaseName{});
// clang-format on

// A station takes a board once per plug. Each step lists the bus at a time
// (ms), maybe after the station is done with boards, and names the boards
// taken then.
struct PlugStep {
    // Counted from the start of the case, not from the step before.
    int at;
    std::vector<HidInterface> present;
    std::vector<std::string> done = {}; // serials (or paths) done with just before
    std::vector<std::string> taken = {};
};

struct PlugCase {
    const char* name;
    std::vector<PlugStep> steps;
};

class Plugs : public ::testing::TestWithParam<PlugCase> {};

TEST_P(Plugs, AreTakenOncePerPlug) {
    // The time a finished board must be missing before its return counts as a new plug.
    PlugTracker tracker{2000ms};
    // Times are computed and passed in, so a case that spans nine seconds runs at once.
    const auto start = PlugTracker::Clock::time_point{} + 1h;
    for (const PlugStep& step : GetParam().steps) {
        const auto now = start + std::chrono::milliseconds{step.at};
        // Boards are marked as done before the bus is shown for the same moment, so a step can
        // finish a board and list it again without its being taken twice.
        for (const std::string& key : step.done) {
            // A key that starts with a slash is a path, anything else a serial number. The other
            // field stays empty, so the tracker has to recognize a finished board by its serial
            // number alone, or by its path if it has none.
            tracker.Done(key.starts_with("/") ? HidInterface{kCorvaleIds, key, {}}
                                              : HidInterface{kCorvaleIds, {}, key},
                         now);
        }
        std::vector<std::string> taken;
        for (const HidInterface& board : tracker.Arrivals(step.present, now)) {
            taken.push_back(board.serial.empty() ? board.path : board.serial);
        }
        EXPECT_EQ(taken, step.taken) << "at " << step.at << " ms";
    }
}

// The same serial number at two paths is one board to the tracker. A finished A that is missing at
// 200 and back at 1500 was away for less than 2000 ms and is not taken again; missing at 200 and
// still at 2300, it is taken at 2400. While its write is not done, even 3000 ms away, from 100 to
// 3100, make no new plug.
const HidInterface kA{kCorvaleIds, "/dev/hidraw1", "A"};
const HidInterface kAElsewhere{kCorvaleIds, "/dev/hidraw4", "A"}; // A after its restart
const HidInterface kB{kCorvaleIds, "/dev/hidraw2", "B"};
const HidInterface kNoSerial{kCorvaleIds, "/dev/hidraw3", ""};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Steps, Plugs, ::testing::Values(
    PlugCase{"TakenOnceWhileItStays", {{0, {kA}, {}, {"A"}}, {100, {kA}}, {5000, {kA}, {"A"}}, {9000, {kA}}}},
    PlugCase{"BoardsAsTheyCome", {{0, {kA}, {}, {"A"}}, {100, {kA, kB}, {}, {"B"}}, {200, {kB, kNoSerial}, {}, {"/dev/hidraw3"}}}},
    PlugCase{"RestartDuringItsWriteIsNoNewPlug", {{0, {kA}, {}, {"A"}}, {100, {}}, {3000, {}}, {3100, {kAElsewhere}}, {3200, {kAElsewhere}, {"A"}}}},
    PlugCase{"ResetAfterItsWriteIsNoNewPlug", {{0, {kA}, {}, {"A"}}, {100, {kA}, {"A"}}, {200, {}}, {1500, {kA}}}},
    PlugCase{"PulledOutAndPluggedInAgain", {{0, {kA}, {}, {"A"}}, {100, {kA}, {"A"}}, {200, {}}, {2300, {}}, {2400, {kA}, {}, {"A"}}}},
    PlugCase{"WithoutSerialByItsPath", {{0, {kNoSerial}, {}, {"/dev/hidraw3"}}, {100, {kNoSerial}, {"/dev/hidraw3"}}, {200, {}}, {2300, {}}, {2400, {kNoSerial}, {}, {"/dev/hidraw3"}}}}),
    test::CaseName{});
// clang-format on

TEST(PlugTracker, TellsOfBoardsThatShareASerialNumber) {
    PlugTracker tracker;
    // Same serial number as kA at another path, and both are listed at once, so this cannot be one
    // board that moved.
    const HidInterface twin{kCorvaleIds, "/dev/hidraw9", "A"};

    const auto taken = tracker.Arrivals({kA, twin, kB}, PlugTracker::Clock::now());

    // Three boards are listed but two taken: one for the shared serial number A, and B.
    ASSERT_EQ(taken.size(), 2u);
    // The shared number is reported once, not once per board that has it.
    EXPECT_EQ(tracker.SharedSerials(), std::vector<std::string>{"A"});
}

} // namespace
} // namespace corvale
