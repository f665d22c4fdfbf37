// SPDX-License-Identifier: MIT
#include "protocol/Bootloader.h"
#include "sim/Simulation.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using Kind = DeviceFault::Kind;

struct PlanCase {
    const char* name;
    std::string list;
    std::vector<DeviceFault> faults;
    std::chrono::microseconds delay;
    unsigned devices;
};

class ValidFaultList : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ValidFaultList, GivesItsPlan) {
    const PlanCase& c = GetParam();
    const auto parsed = ParseSimulation(c.list);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const SimulationPlan& plan = *parsed;
    EXPECT_EQ(plan.faults, c.faults);
    EXPECT_EQ(plan.answerDelay, c.delay);
    EXPECT_EQ(plan.devices, c.devices);
}

using std::chrono::milliseconds;

INSTANTIATE_TEST_SUITE_P(
    Lists, ValidFaultList,
    ::testing::Values(
        PlanCase{"Empty", "", {}, milliseconds{0}, 1},
        PlanCase{"EveryPageFault",
                 "refuse:5,silent:3,vanish:2,short-answer:4,short-write:1,stale:6,twice:7",
                 {{Kind::RefusePage, 5},
                  {Kind::NoAnswer, 3},
                  {Kind::GoneAt, 2},
                  {Kind::ShortAnswer, 4},
                  {Kind::ShortWrite, 1},
                  {Kind::StaleAnswer, 6},
                  {Kind::LateCopy, 7}},
                 milliseconds{0},
                 1},
        PlanCase{"SlowAndMany", "slow:20ms,devices:3", {}, milliseconds{20}, 3},
        PlanCase{"TwoRefusals",
                 "refuse:5,refuse:7",
                 {{Kind::RefusePage, 5}, {Kind::RefusePage, 7}},
                 milliseconds{0},
                 1},
        PlanCase{
            "LastPossiblePage", "refuse:65535", {{Kind::RefusePage, 65535}}, milliseconds{0}, 1}),
    test::CaseName{});

struct BadCase {
    const char* name;
    std::string list;
    std::string says;
};

class BadFaultList : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFaultList, SaysWhatIsWrong) {
    const auto parsed = ParseSimulation(GetParam().list);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(GetParam().says), std::string::npos) << parsed.error();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadFaultList,
    ::testing::Values(BadCase{"UnknownFault", "explode:3", "unknown fault 'explode'"},
                      BadCase{"NoNumber", "refuse", "bad number in 'refuse'"},
                      BadCase{"NotANumber", "silent:three", "bad number in 'silent:three'"},
                      BadCase{"NegativePage", "refuse:-1", "bad number"},
                      BadCase{"PageTooLarge", "refuse:65536", "bad number"},
                      BadCase{"SlowWithoutUnit", "slow:20", "bad number in 'slow:20'"},
                      BadCase{"NoDevices", "devices:0", "bad number in 'devices:0'"},
                      BadCase{"TooManyDevices", "devices:17", "bad number"},
                      BadCase{"Duplicate", "refuse:5,refuse:5", "'refuse:5' is given twice"},
                      BadCase{"SlowTwice", "slow:2ms,slow:3ms", "'slow' is given twice"}),
    test::CaseName{});

TEST(SimulatedBus, HasTheDevicesOfThePlanWithSerialsAndFaults) {
    SimulationPlan plan;
    plan.devices = 2;
    plan.faults = {{Kind::RefusePage, 0}};
    const std::unique_ptr<SimulatedHid> bus = MakeSimulatedBus(plan);

    const auto devices = ListCorvaleDevices(*bus);

    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].path, "simulated:0");
    EXPECT_EQ((*devices)[1].serial, "SIM0001");
    const std::array<std::uint8_t, kPageSize> data{};
    EXPECT_EQ(WritePage(*bus->DeviceAt("simulated:1"), data, 0), PageResult::Refused);
}

} // namespace
} // namespace corvale
