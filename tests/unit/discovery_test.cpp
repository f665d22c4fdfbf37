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
    // A failed allocation takes two values here, so that a table row can say which buffer could
    // not be had.
    NoMemoryForIds,
    NoMemoryForDetail,
};

// Flattens a Discovery into one value that a row can name. The error is read only once success is
// ruled out, since a Discovery that holds a path has no error to read.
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
    case Kind::AllocationFailed:
        // Anything but HardwareIdList counts as the detail buffer, so a further Allocation value
        // would come out as NoMemoryForDetail until it gets a branch here.
        return discovery.error().allocation == Allocation::HardwareIdList
                   ? Outcome::NoMemoryForIds
                   : Outcome::NoMemoryForDetail;
    }
    // Reached only when kind holds a value that no case names. Without a default label, compilers
    // can warn about an enumerator missing from the switch.
    return Outcome::NotFound;
}

// Plays back a fixed list of interfaces, then ends as told. With {MOUSE} and a system failure, the
// visitor sees one interface and the caller then gets the error. With no interfaces, the error
// comes at once.
class FakeEnumerator final : public HidEnumerator {
public:
    std::vector<HidInterface> interfaces;
    std::optional<EnumerationFailure> ending; // after the last interface
    // Adds up over calls and is never reset, so an exact count needs a fresh enumerator for each
    // search.
    int visited = 0;

    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override {
        for (const HidInterface& candidate : interfaces) {
            // Counted before the visitor answers, so the interface it stops at is included: a
            // match in first place gives 1, not 0.
            ++visited;
            if (!visit(candidate)) {
                // A stop asked for by the visitor is a success, and a failure set in ending is
                // then never reported.
                return {};
            }
        }
        if (ending) {
            return Unexpected{*ending};
        }
        return {};
    }
};

// Stands in for the device connection as far as opening goes. Reports fail with NotOpen even after
// a successful open, so it cannot serve a test that exchanges data.
class FakeLink final : public HidLink {
public:
    std::optional<OpenFailure> openFailure; // none: every open succeeds
    std::vector<std::string> opened;
    bool open = false;

    OpenResult Open(const std::string& path) override {
        // Noted before the result is decided, so refused attempts are listed too, as the
        // AccessDenied row expects.
        opened.push_back(path);
        // A refused open also clears the state left by an earlier successful one.
        open = !openFailure;
        if (openFailure) {
            // The rows with a refused open expect no trace of this text in the log lines, only the
            // general open error.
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

// Passing nullopt for ids makes an interface that gives no numbers, which the search must pass
// over rather than match.
HidInterface Device(std::string path, std::optional<UsbIds> ids) {
    HidInterface device;
    device.ids = ids;
    device.path = std::move(path);
    return device;
}

// CORVALE and SECOND carry the same ids, so only the path tells which of them was picked.
const HidInterface CORVALE = Device("/dev/corvale", kCorvaleIds);
const HidInterface SECOND = Device("/dev/second", kCorvaleIds);
const HidInterface MOUSE = Device("/dev/mouse", UsbIds{0x046D, 0xC077});

const Lines FOUND{"Corvale found."};
const Lines NOT_FOUND{"Corvale not found."};

struct DiscoveryCase {
    const char* name;
    std::vector<HidInterface> interfaces;
    std::optional<EnumerationFailure> ending;
    std::optional<OpenFailure> openFailure;
    // Empty accepts the first match. Otherwise path and ids must both fit: "/dev/mouse" is present
    // in its row, yet the outcome is NotFound.
    std::string wantedPath;
    Outcome outcome;
    // Empty for a failed enumeration or allocation, where "not found" would be a false statement.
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
    // The link must be left open on success and closed after every kind of failure.
    EXPECT_EQ(link.IsOpen(), c.outcome == Outcome::Found);
    EXPECT_EQ(DiscoveryLogLines(result), c.log);
    // The path opened, or the one that would not open.
    EXPECT_EQ(result ? *result : result.error().path,
              c.opened.empty() ? std::string() : c.opened.back());
    // Compares the whole list, since the check above sees only the last path and would miss an
    // extra open before it.
    EXPECT_EQ(link.opened, c.opened);
    // Shows where the search stopped: two matches give 1 when any will do, but 2 when the second
    // is asked for by path.
    EXPECT_EQ(enumerator.visited, c.visited);
}

// An empty optional means no failure, here and in kOpens below.
constexpr std::optional<EnumerationFailure> kComplete;
constexpr std::optional<OpenFailure> kOpens;

// Columns: interfaces present, how the enumeration ends, how an open fares,
// the path asked for; then the outcome, the log lines it makes, the paths
// opened and how many interfaces were looked at.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Interfaces, Discovering,
    ::testing::Values(
        DiscoveryCase{"Corvale", {CORVALE}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/corvale"}, 1},
        DiscoveryCase{"OtherProduct", {Device("/dev/a047", UsbIds{0x0483, 0xA047})}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"OtherVendor", {Device("/dev/other", UsbIds{0x0484, 0xA046})}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"NoNumbersAtAll", {Device("/dev/bare", std::nullopt)}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 1},
        DiscoveryCase{"TwoMatchesOpenOnlyTheFirst", {CORVALE, SECOND}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/corvale"}, 1},
        DiscoveryCase{"OtherDeviceEnumeratedFirst", {MOUSE, CORVALE}, kComplete, kOpens, "",
                      Outcome::Found, FOUND, {"/dev/corvale"}, 2},
        DiscoveryCase{"NoHidDevice", {}, kComplete, kOpens, "",
                      Outcome::NotFound, NOT_FOUND, {}, 0},
        DiscoveryCase{"EnumerationFails", {MOUSE}, EnumerationFailure::SystemFailed(), kOpens, "",
                      Outcome::EnumerationFailed, {}, {}, 1},
        DiscoveryCase{"NoMemoryForHardwareIds", {}, EnumerationFailure::NoMemoryFor(Allocation::HardwareIdList), kOpens, "",
                      Outcome::NoMemoryForIds, {}, {}, 0},
        DiscoveryCase{"NoMemoryForDetail", {}, EnumerationFailure::NoMemoryFor(Allocation::InterfaceDetail), kOpens, "",
                      Outcome::NoMemoryForDetail, {}, {}, 0},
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
    // The link is still open from the first call, as nothing closes it in between.
    EXPECT_TRUE(FindDevice(enumerator, link).has_value());

    EXPECT_EQ(link.opened, (std::vector<std::string>{"/dev/corvale", "/dev/corvale"}));
}

// Unlike FindDevice, the listing must go on past the first match. MOUSE comes first to show that
// other devices are left out without disturbing the order.
TEST(ListCorvaleDevices, GivesEveryMatchInEnumerationOrder) {
    FakeEnumerator enumerator;
    enumerator.interfaces = {MOUSE, CORVALE, SECOND};
    const auto devices = ListCorvaleDevices(enumerator);

    ASSERT_TRUE(devices.has_value());
    // Ends the test on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].path, "/dev/corvale");
    EXPECT_EQ((*devices)[1].path, "/dev/second");
}

// CORVALE is visited before the enumeration fails, so a match is already in hand. The result must
// still be the error, not a list of one that looks complete.
TEST(ListCorvaleDevices, TellsAFailedEnumerationInsteadOfAnEmptyList) {
    FakeEnumerator enumerator;
    enumerator.interfaces = {CORVALE};
    enumerator.ending = EnumerationFailure::SystemFailed();

    const auto devices = ListCorvaleDevices(enumerator);

    // Must stop the test here, because reading the error of a result that holds a list is not
    // allowed.
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error().kind, EnumerationFailure::Kind::Failed);
}

} // namespace
} // namespace corvale
