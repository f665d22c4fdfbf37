// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "messages/Messages.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <optional>

namespace corvale {
namespace {

using Lines = std::vector<std::string>;
// Found, or the kind of failure: one column for the table below.
enum class Outcome {
    Found,
    NotFound,
    OpenFailed,
    EnumerationFailed,
    HardwareIdAllocationFailed,
    DetailAllocationFailed,
};

Outcome OutcomeOf(const Discovery& discovery) {
    if (discovery) {
        return Outcome::Found;
    }
    using Kind = DiscoveryFailure::Kind;
    switch (discovery.error().kind) {
    case Kind::NotFound:
        return Outcome::NotFound;
    case Kind::OpenFailed:
        return Outcome::OpenFailed;
    case Kind::EnumerationFailed:
        return Outcome::EnumerationFailed;
    case Kind::HardwareIdAllocationFailed:
        return Outcome::HardwareIdAllocationFailed;
    case Kind::DetailAllocationFailed:
        return Outcome::DetailAllocationFailed;
    }
    return Outcome::NotFound;
}

class FakeEnumerator final : public HidEnumerator {
public:
    std::vector<HidInterface> interfaces;
    std::optional<EnumerationFailure> ending; // after the last interface
    int visited = 0;

    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override {
        for (const HidInterface& candidate : interfaces) {
            ++visited;
            if (!visit(candidate)) {
                return {};
            }
        }
        if (ending) {
            return Unexpected{*ending};
        }
        return {};
    }
};

class FakeLink final : public HidLink {
public:
    std::optional<OpenFailure> openFailure; // none: every open succeeds
    std::vector<std::string> opened;
    bool open = false;

    OpenResult Open(const std::string& path) override {
        opened.push_back(path);
        open = !openFailure;
        if (openFailure) {
            return Unexpected{OpenError{*openFailure, "Permission denied"}};
        }
        return {};
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    LinkResult WriteReport(const Report&) override { return Unexpected{LinkFailure::NotOpen}; }
    LinkResult ReadReport(Report&) override { return Unexpected{LinkFailure::NotOpen}; }
    std::size_t DropQueuedAnswers() override { return 0; }
};

HidInterface Device(std::string path, std::vector<std::string> ids) {
    HidInterface device;
    device.hardwareIds = std::move(ids);
    device.path = std::move(path);
    return device;
}

const HidInterface CORVALE = Device("/dev/corvale", {"HID\\VID_0483&PID_A046&REV_0200"});
const HidInterface SECOND = Device("/dev/second", {"HID\\VID_0483&PID_A046"});
const HidInterface MOUSE = Device("/dev/mouse", {"HID\\VID_046D&PID_C077", "HID_DEVICE"});

const Lines FOUND{"Corvale found."};
const Lines NOT_FOUND{"Corvale not found."};

struct DiscoveryCase {
    const char* name;
    std::vector<HidInterface> interfaces;
    std::optional<EnumerationFailure> ending;
    std::optional<OpenFailure> openFailure;
    std::string wantedPath;
    Outcome outcome;
    Lines log; // what the discovery's outcome puts in the log
    std::vector<std::string> opened;
    int visited;
};

class Discovering : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovering, FindsTheFirstMatchOnlyAndTellsTheLog) {
    const DiscoveryCase& c = GetParam();
    FakeEnumerator enumerator;
    enumerator.interfaces = c.interfaces;
    enumerator.ending = c.ending;
    FakeLink link;
    link.openFailure = c.openFailure;

    const Discovery result = FindDevice(enumerator, link, c.wantedPath);

    EXPECT_EQ(OutcomeOf(result), c.outcome);
    EXPECT_EQ(link.IsOpen(), c.outcome == Outcome::Found);
    EXPECT_EQ(DiscoveryLogLines(result), c.log);
    // The path opened, or the one that would not open.
    EXPECT_EQ(result ? *result : result.error().path,
              c.opened.empty() ? std::string() : c.opened.back());
    EXPECT_EQ(link.opened, c.opened);
    EXPECT_EQ(enumerator.visited, c.visited);
}

constexpr std::optional<EnumerationFailure> kComplete;
constexpr std::optional<OpenFailure> kOpens;

// Columns: interfaces present, how the enumeration ends, how an open fares,
// the path asked for; then the outcome, the log lines it makes, the paths
// opened and how many interfaces were looked at.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Interfaces, Discovering,
    ::testing::Values(
        DiscoveryCase{"UpperCaseId", {CORVALE}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/corvale"}, 1},
        DiscoveryCase{"LowerCaseId", {Device("/dev/lower", {"hid\\vid_0483&pid_a046&rev_0200"})}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/lower"}, 1},
        DiscoveryCase{"PatternAnywhereInId", {Device("/dev/a0461", {"HID\\VID_0483&PID_A0461"})}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/a0461"}, 1},
        DiscoveryCase{"OtherProduct", {Device("/dev/a047", {"HID\\VID_0483&PID_A047"})}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"OnlyTheFirstIdCounts", {Device("/dev/later", {"HID\\VID_1234&PID_0001", "HID\\VID_0483&PID_A046"})}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"NoIdsAtAll", {Device("/dev/bare", {})}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"TwoMatchesOpenOnlyTheFirst", {CORVALE, SECOND}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/corvale"}, 1},
        DiscoveryCase{"OtherDeviceEnumeratedFirst", {MOUSE, CORVALE}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/corvale"}, 2},
        DiscoveryCase{"NoHidDevice", {}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 0},
        DiscoveryCase{"EnumerationFails", {MOUSE}, EnumerationFailure::Failed, kOpens, "",
                      Outcome::EnumerationFailed, {}, {}, 1},
        DiscoveryCase{"NoMemoryForHardwareIds", {}, EnumerationFailure::HardwareIdAllocationFailed, kOpens, "",
                      Outcome::HardwareIdAllocationFailed, {}, {}, 0},
        DiscoveryCase{"NoMemoryForDetail", {}, EnumerationFailure::DetailAllocationFailed, kOpens, "",
                      Outcome::DetailAllocationFailed, {}, {}, 0},
        DiscoveryCase{"AccessDenied", {CORVALE}, kComplete, OpenFailure::AccessDenied, "",
                      Outcome::OpenFailed, {"Corvale found.", "Corvale open error."}, {"/dev/corvale"}, 1},
        DiscoveryCase{"VanishedBeforeOpen", {CORVALE}, kComplete, OpenFailure::NotFound, "",
                      Outcome::OpenFailed, {"Corvale found.", "Corvale open error."}, {"/dev/corvale"}, 1},
        DiscoveryCase{"WantedPathPresent", {CORVALE, SECOND}, kComplete, kOpens, "/dev/second",
                      Outcome::Found, FOUND, {"/dev/second"}, 2},
        DiscoveryCase{"WantedPathAbsent", {CORVALE}, kComplete, kOpens, "/dev/elsewhere",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"WantedPathIsNotACorvale", {MOUSE, CORVALE}, kComplete, kOpens, "/dev/mouse",
                      Outcome::NotFound, NOT_FOUND, {}, 2}),
    test::CaseName{});
// clang-format on

TEST(DiscoveryRepeated, EachRunOpensAfresh) {
    FakeEnumerator enumerator;
    enumerator.interfaces = {CORVALE};
    FakeLink link;

    EXPECT_TRUE(FindDevice(enumerator, link).has_value());
    EXPECT_TRUE(FindDevice(enumerator, link).has_value());

    EXPECT_EQ(link.opened, (std::vector<std::string>{"/dev/corvale", "/dev/corvale"}));
}

TEST(ListCorvaleDevices, GivesEveryMatchInEnumerationOrder) {
    FakeEnumerator enumerator;
    enumerator.interfaces = {MOUSE, CORVALE, SECOND};
    const auto devices = ListCorvaleDevices(enumerator);

    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].path, "/dev/corvale");
    EXPECT_EQ((*devices)[1].path, "/dev/second");
}

TEST(ListCorvaleDevices, TellsAFailedEnumerationInsteadOfAnEmptyList) {
    FakeEnumerator enumerator;
    enumerator.interfaces = {CORVALE};
    enumerator.ending = EnumerationFailure::Failed;

    const auto devices = ListCorvaleDevices(enumerator);

    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error(), EnumerationFailure::Failed);
}

} // namespace
} // namespace corvale
