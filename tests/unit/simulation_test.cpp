// SPDX-License-Identifier: MIT
#include "protocol/Bootloader.h"
#include "sim/Simulation.h"
#include "tests/support/CaseName.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

namespace corvale {
namespace {

using Kind = DeviceFault::Kind;

// One accepted list and the plan it must parse to. The cases write their delays in milliseconds,
// which convert to this field's microseconds without loss.
struct PlanCase {
    const char* name;
    std::string list;
    // In list order. The optional second part is the first and last board, both included: "@10-15"
    // gives {10, 15}, and a single board such as "@3" gives {3, 3}.
    std::vector<BoardFault> faults;
    std::chrono::microseconds delay;
    unsigned devices;
};

class ValidFaultList : public ::testing::TestWithParam<PlanCase> {};

// The parse must succeed before the plan is read: ASSERT_TRUE leaves the test on a failure, with
// the parser's message printed, so the dereference below is reached only with a plan in hand.
TEST_P(ValidFaultList, GivesItsPlan) {
    const PlanCase& c = GetParam();
    const auto parsed = ParseSimulation(c.list);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const SimulationPlan& plan = *parsed;
    // Compared as whole vectors, so a fault that is missing, extra or out of order fails the case.
    EXPECT_EQ(plan.faults, c.faults);
    EXPECT_EQ(plan.answerDelay, c.delay);
    EXPECT_EQ(plan.devices, c.devices);
}

using std::chrono::milliseconds;

// Between them the cases fix the defaults (an empty list is one device, no delay, no fault) and
// what may repeat. The same fault on two pages is two faults, and so is the same page on two
// different boards: refuse:5@3 and refuse:5@4 stand side by side. Page 65535 and 16 devices are
// accepted here; the values one higher are among the refused lists below.
INSTANTIATE_TEST_SUITE_P(
    Lists, ValidFaultList,
    ::testing::Values(
        PlanCase{"Empty", "", {}, milliseconds{0}, 1},
        PlanCase{"EveryPageFault",
                 "refuse:5,silent:3,vanish:2,short-answer:4,short-write:1,stale:6,twice:7",
                 {{{Kind::RefusePage, 5}},
                  {{Kind::NoAnswer, 3}},
                  {{Kind::GoneAt, 2}},
                  {{Kind::ShortAnswer, 4}},
                  {{Kind::ShortWrite, 1}},
                  {{Kind::StaleAnswer, 6}},
                  {{Kind::LateCopy, 7}}},
                 milliseconds{0},
                 1},
        PlanCase{"SlowAndMany", "slow:20ms,devices:3", {}, milliseconds{20}, 3},
        PlanCase{"TwoRefusals",
                 "refuse:5,refuse:7",
                 {{{Kind::RefusePage, 5}}, {{Kind::RefusePage, 7}}},
                 milliseconds{0},
                 1},
        PlanCase{
            "LastPossiblePage", "refuse:65535", {{{Kind::RefusePage, 65535}}}, milliseconds{0}, 1},
        PlanCase{"FaultsOnSomeBoards",
                 "devices:16,refuse:5@3,silent:2@10-15,refuse:5@4",
                 {{{Kind::RefusePage, 5}, {3, 3}},
                  {{Kind::NoAnswer, 2}, {10, 15}},
                  {{Kind::RefusePage, 5}, {4, 4}}},
                 milliseconds{0},
                 16}),
    test::CaseName{});

struct BadCase {
    const char* name;
    std::string list;
    // A fragment the error must contain, not the whole message, so wording outside it can change
    // without touching the case.
    std::string says;
};

class BadFaultList : public ::testing::TestWithParam<BadCase> {};

// The assertion comes first because there is an error to read only when the parse failed.
TEST_P(BadFaultList, SaysWhatIsWrong) {
    const auto parsed = ParseSimulation(GetParam().list);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(GetParam().says), std::string::npos) << parsed.error();
}

// Several cases sit right on a limit. The ranges 2-5 and 5-8 share board 5 alone, and that is
// enough for "given twice for a board". Boards count from 0, so arrivals:50 ends at board 49 and
// @50 is past the last, while a list that names no devices has board 0 alone and @1 is already too
// far.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadFaultList,
    ::testing::Values(
        BadCase{"UnknownFault", "explode:3", "unknown fault 'explode'"},
        BadCase{"NoNumber", "refuse", "bad number in 'refuse'"},
        BadCase{"NotANumber", "silent:three", "bad number in 'silent:three'"},
        BadCase{"NegativePage", "refuse:-1", "bad number"},
        BadCase{"PageTooLarge", "refuse:65536", "bad number"},
        BadCase{"SlowWithoutUnit", "slow:20", "bad number in 'slow:20'"},
        BadCase{"NoDevices", "devices:0", "bad number in 'devices:0'"},
        BadCase{"TooManyDevices", "devices:17", "bad number"},
        BadCase{"Duplicate", "refuse:5,refuse:5", "'refuse:5' is given twice"},
        BadCase{"SlowTwice", "slow:2ms,slow:3ms", "'slow' is given twice"},
        BadCase{"AppWithoutUnit", "app:300",
                "bad number in 'app:300' (expected milliseconds, such as app:20ms)"},
        BadCase{"AppTwice", "app:2ms,app:3ms", "'app' is given twice"},
        BadCase{"AppTwiceForABoard", "devices:9,app:2ms@2-5,app:3ms@5-8",
                "'app' is given twice for a board"},
        BadCase{"BoardPastTheLast", "arrivals:50/10ms,refuse:1@50",
                "'refuse:1@50' names a board past the last: boards are counted from 0, and "
                "there are 50"},
        BadCase{"BoardOfTheOnlyDevice", "vanish:1@1", "names a board past the last"},
        BadCase{"BackwardsRange", "devices:9,refuse:1@5-2", "bad number in 'refuse:1@5-2'"},
        BadCase{"NoBoard", "refuse:1@", "(expected boards counted from 0, such as @3 or @10-14)"},
        BadCase{"SlowOnABoard", "devices:2,slow:2ms@1",
                "'slow:2ms@1': only a page fault, app: or pull: is armed on some boards"},
        BadCase{"PullWithoutUnit", "pull:300", "bad number in 'pull:300'"},
        BadCase{"PullTwiceForABoard", "devices:9,pull:2ms@2-5,pull:3ms@5-8",
                "'pull' is given twice for a board"},
        BadCase{"UnknownOnABoard", "explode:3@1", "unknown fault 'explode'"},
        BadCase{"ArrivalsWithoutInterval", "arrivals:5", "bad number in 'arrivals:5'"},
        BadCase{"ArrivalsWithoutUnit", "arrivals:5/100", "bad number"},
        BadCase{"NoArrivals", "arrivals:0/100ms", "bad number"},
        BadCase{"TooManyArrivals", "arrivals:1001/100ms", "(expected 1 to 1000 boards"},
        BadCase{"StayWithoutUnit", "arrivals:5/100ms/2", "bad number"},
        BadCase{"ArrivalsAndDevices", "devices:2,arrivals:5/100ms",
                "'arrivals' is given twice, or with 'devices'"},
        BadCase{"EraseWithoutPages", "erase:25ms", "(expected milliseconds and every how many"},
        BadCase{"EraseWithoutUnit", "erase:25/32", "bad number in 'erase:25/32'"},
        BadCase{"EraseEveryNothing", "erase:25ms/", "bad number"},
        BadCase{"EraseTwice", "erase:25ms/32,erase:40ms/64", "'erase' is given twice"},
        BadCase{"EraseOnABoard", "devices:2,erase:25ms/32@1", "only a page fault, app: or pull:"}),
    test::CaseName{});

// The plan is filled in by hand, so this covers building the bus without relying on the parser.
TEST(SimulatedBus, HasTheDevicesOfThePlanWithSerialsAndFaults) {
    SimulationPlan plan;
    plan.devices = 2;
    plan.faults = {{{Kind::RefusePage, 0}}};
    const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(plan);

    const auto devices = ListCorvaleDevices(*bus);

    ASSERT_TRUE(devices.has_value());
    // Asserted, not merely expected, since the next lines index both entries.
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].path, "simulated:0");
    EXPECT_EQ((*devices)[1].serial, "SIM0001");
    const std::array<std::uint8_t, kPageSize> data{};
    // The fault names no boards, so it holds on the second one too; page 0 is the page it refuses.
    EXPECT_EQ(WritePage(*bus->DeviceAt("simulated:1"), data, 0), PageResult::Refused);
}

// erase:Dms/K: the pages whose answer waits for an erase, on every board.
TEST(SimulatedBus, ErasesOnTheListedPages) {
    // The number after the slash is the step between erasing pages, counted from page 0: 4 gives
    // 0, 4 and 8, 1 gives every page, and 0 leaves page 0 alone. The slow: delay differs from the
    // erase time in each list, so the two kinds of page can be told apart.
    const struct {
        std::string list;
        std::vector<std::uint16_t> erasing; // of pages 0 to 8
    } cases[] = {{"erase:25ms/4,slow:2ms,devices:2", {0, 4, 8}},
                 {"erase:800ms/0,slow:2ms,devices:2", {0}},
                 {"erase:25ms/1,slow:2ms,devices:2", {0, 1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const auto& c : cases) {
        const auto plan = ParseSimulation(c.list);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(*plan);
        // The lists name no board for the erase, so both boards must follow the same pattern.
        for (const char* board : {"simulated:0", "simulated:1"}) {
            const VirtualDevice& device = *bus->DeviceAt(board);
            for (std::uint16_t page = 0; page <= 8; ++page) {
                const bool erases =
                    std::find(c.erasing.begin(), c.erasing.end(), page) != c.erasing.end();
                // The erase time replaces the slow: delay and is not added to it. With the first
                // list, page 4 answers in 25 ms, not 27, and page 5 in 2 ms. Every list has an
                // erase: item, which is what makes plan->erase readable here.
                EXPECT_EQ(device.AnswerTimeOf(page), erases ? plan->erase->took : plan->answerDelay)
                    << c.list << " " << board << " page " << page;
            }
        }
    }
}

// A board running its application: pages go unanswered, and the enter
// command takes it off the bus until its bootloader comes back, a new device
// with the same faults, which the bus's change monitor tells of.
TEST(SimulatedBus, RestartsABoardFromItsApplicationInItsBootloader) {
    // Page 1 is refused so that the last two writes can show the fault came along into the
    // bootloader.
    const auto plan = ParseSimulation("app:50ms,refuse:1");
    ASSERT_TRUE(plan.has_value());
    const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(*plan);
    // Made before the enter command, so that both the leaving and the return are changes it has to
    // tell.
    const std::unique_ptr<HidChangeMonitor> monitor = bus->NewChangeMonitor();
    // The reference is used again after the restart, to show that the old device no longer takes
    // reports and that the new one is another object.
    VirtualDevice& application = *bus->DeviceAt("simulated:0");
    // The write to the application runs into this timeout, so a short one keeps the test quick.
    application.SetTimeout(std::chrono::milliseconds{20});
    const std::array<std::uint8_t, kPageSize> data{};

    // Page 0 has no fault in the list, so the silence comes from the application itself.
    EXPECT_EQ(WritePage(application, data, 0), PageResult::NoAnswer);
    ASSERT_TRUE(SendEnterBootloader(application));

    EXPECT_FALSE(application.WriteReport(Report{}));
    EXPECT_EQ(ListCorvaleDevices(*bus)->size(), 0u);
    // A zero wait suffices because the board has already left. This takes up that change, which
    // leaves the next wait for the return.
    EXPECT_TRUE(monitor->WaitForChange(std::chrono::milliseconds{0}));
    // Back by the time it said, and told as a change.
    EXPECT_TRUE(monitor->WaitForChange(std::chrono::seconds{30}));
    ASSERT_EQ(ListCorvaleDevices(*bus)->size(), 1u);
    // The path is the same as before the restart, so the device has to be looked up again to reach
    // the bootloader.
    VirtualDevice& bootloader = *bus->DeviceAt("simulated:0");
    ASSERT_NE(&bootloader, &application);
    EXPECT_EQ(WritePage(bootloader, data, 0), PageResult::Accepted);
    EXPECT_EQ(WritePage(bootloader, data, 1), PageResult::Refused);
}

// Boards plugged in and pulled out on a schedule are listed only meanwhile,
// and the monitor wakes its watcher at each change, not before.
TEST(SimulatedBus, ListsScheduledBoardsOnlyWhileTheyArePlugged) {
    SimulatedHid bus;
    bus.AddDevice("late", kCorvaleIds, "L");
    // Both ends of the schedule and the later check on the wake-up time count from this one
    // instant.
    const auto now = SimulatedHid::Clock::now();
    bus.Schedule("late", now + std::chrono::milliseconds{100},
                 now + std::chrono::milliseconds{200});
    const std::unique_ptr<HidChangeMonitor> monitor = bus.NewChangeMonitor();

    EXPECT_EQ(ListCorvaleDevices(bus)->size(), 0u);
    // Nothing is due within these 10 ms, so the wait must run out and report no change.
    EXPECT_FALSE(monitor->WaitForChange(std::chrono::milliseconds{10}));
    // The 30 seconds are a ceiling, not a delay: the wait ends when the board arrives, and the
    // line after it checks that this was no earlier than planned.
    EXPECT_TRUE(monitor->WaitForChange(std::chrono::seconds{30}));
    EXPECT_GE(SimulatedHid::Clock::now(), now + std::chrono::milliseconds{100});
    EXPECT_EQ(ListCorvaleDevices(bus)->size(), 1u);
    // The second change is the board being pulled out, after which the list is empty again.
    EXPECT_TRUE(monitor->WaitForChange(std::chrono::seconds{30}));
    EXPECT_EQ(ListCorvaleDevices(bus)->size(), 0u);
}

// arrivals:N/Pms[/Sms]: a production line, board k plugged in at k*P (and
// pulled out S after it came), each with the plan's faults. A minute apart,
// so that what is listed now cannot depend on the machine's speed.
TEST(SimulatedBus, PlugsInTheArrivalsOnTheirSchedule) {
    // In the first list the boards are due at 0, 60 and 120 seconds, so board 0 alone is there
    // now. A stay of 0ms takes it out as soon as it comes, and pull:0ms does the same to the
    // boards it names.
    const struct {
        std::string list;
        std::vector<std::string> listedNow;
    } lines[] = {{"arrivals:3/60000ms,refuse:0", {"SIM0000"}},
                 {"arrivals:3/60000ms/0ms,refuse:0", {}},
                 {"devices:3,pull:0ms@1,refuse:0", {"SIM0000", "SIM0002"}},
                 {"arrivals:3/0ms,pull:0ms@0-1,refuse:0", {"SIM0002"}}};
    for (const auto& line : lines) {
        const auto plan = ParseSimulation(line.list);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(*plan);

        // Listed before anything is written, so the result reflects the schedule alone.
        const auto present = ListCorvaleDevices(*bus);
        ASSERT_TRUE(present.has_value());
        std::vector<std::string> listed;
        for (const HidInterface& board : *present) {
            listed.push_back(board.serial);
        }

        EXPECT_EQ(listed, line.listedNow) << line.list;
        // Board 2 can be looked up by its path even in the lists where it is not plugged in yet,
        // which lets its fault be checked without waiting for its arrival.
        ASSERT_NE(bus->DeviceAt("simulated:2"), nullptr) << line.list;
        const std::array<std::uint8_t, kPageSize> data{};
        EXPECT_EQ(WritePage(*bus->DeviceAt("simulated:2"), data, 0), PageResult::Refused);
    }
}

// A board pulled out while its answer is awaited: the read ends then, as
// gone, not when the link's timeout runs out.
TEST(SimulatedBus, PullEndsAReadThatAwaitsAnAnswer) {
    // Page 0 gets no answer, so the write below is still waiting when the pull comes at 300 ms.
    const auto plan = ParseSimulation("devices:1,pull:300ms,silent:0");
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(*plan);
    const std::unique_ptr<HidLink> link = bus->NewLink();
    ASSERT_TRUE(link->Open("simulated:0"));
    // Far longer than the 300 ms before the pull, so an early end can come only from the board
    // leaving.
    link->SetTimeout(std::chrono::seconds{60});
    const std::array<std::uint8_t, kPageSize> data{};

    EXPECT_EQ(WritePage(*link, data, 0), PageResult::DeviceGone);
}

// A fault with @ is armed on its boards alone: the others are healthy.
TEST(SimulatedBus, ArmsAScopedFaultOnItsBoardsAlone) {
    const auto plan = ParseSimulation("devices:4,refuse:0@1-2,app:50ms@3");
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(*plan);
    const std::array<std::uint8_t, kPageSize> data{};
    // By board number: 0 has no fault, 1 and 2 lie in the range 1-2 with both ends included, and 3
    // is running its application, which leaves pages unanswered.
    const PageResult expected[] = {PageResult::Accepted, PageResult::Refused, PageResult::Refused,
                                   PageResult::NoAnswer};

    for (unsigned i = 0; i < 4; ++i) {
        VirtualDevice& device = *bus->DeviceAt("simulated:" + std::to_string(i));
        // Board 3 will use up the whole timeout, so it is kept short.
        device.SetTimeout(std::chrono::milliseconds{20});
        EXPECT_EQ(WritePage(device, data, 0), expected[i]) << i;
    }
}

} // namespace
} // namespace corvale
