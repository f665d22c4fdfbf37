// SPDX-License-Identifier: MIT
// One board's use case as every front end runs it: what it tells, in
// which order, what it records, and the one verdict with its words. The
// start record is on the disk before the board hears anything; a board
// whose start could not be kept hears nothing at all.
#include "session/BoardSession.h"

#include "sim/SimulatedHid.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace corvale {
namespace {

using namespace std::chrono_literals;

// Drives a BoardSession over a simulated HID bus and compares what it told, what it recorded and
// what it judged with the expected values. One Trail serves as both event listener and record
// keeper, so both kinds of call land in a single vector and their order relative to each other can
// be compared. The parameterised test shapes the bus from a row's Board value, then calls Open,
// RestartInBootloader (when the row asks), Write and KeepEnd in that order, going on even after a
// step has failed. The last test drives Enter on a session that was given no records.
constexpr const char* kPath = "/dev/hidraw1";

// Everything the use case tells and records, in one trail.
class Trail final : public BoardEvents, public BoardRecords {
public:
    // Keeps a reference to the bus, which therefore has to outlive the trail; Started looks boards
    // up through it.
    Trail(SimulatedHid& bus, bool startKept) : bus_(bus), startKept_(startKept) {}
    std::vector<std::string> told;

    // The discovery is dereferenced only when set, so a board that was not found and one that
    // would not open both read "not opened" and are told apart by the verdict.
    void Opened(const DeviceOpening& opening) override {
        told.push_back(opening.discovery ? "opened " + *opening.discovery : "not opened");
    }
    void InBootloader(bool restarted, const std::string& path, double) override {
        told.push_back(std::string(restarted ? "restarted" : "stayed") + " at " + path);
    }
    void TransferStarted(std::uint32_t pageCount) override {
        told.push_back("pages " + std::to_string(pageCount));
    }
    void PageWritten(std::uint32_t page, std::uint32_t) override {
        told.push_back("written " + std::to_string(page));
    }
    void PageFailed(std::uint32_t page, std::uint32_t, PageResult) override {
        told.push_back("failed " + std::to_string(page));
    }
    void EndOfTransferSent() override { told.push_back("end sent"); }
    void EndOfTransferFailed(LinkFailure) override { told.push_back("end failed"); }

    // Looks at the board at the very moment the start record is made, which is how the trail
    // proves the order: "(untouched)" means the board had received no report by then. A command
    // sent too early would turn the entry into "(touched)" and fail the comparison.
    Expected<void, std::string> Started(const std::string& path,
                                        const std::string& serial) override {
        // The null check comes first because the path may have no device; that case counts as
        // touched.
        const VirtualDevice* board = bus_.DeviceAt(path);
        const bool untouched = board != nullptr && board->ReceivedReports().empty();
        told.push_back("start record " + serial + (untouched ? " (untouched)" : " (touched)"));
        // The attempt is already in the trail at this point, so a start that is not kept still
        // shows its "start record" entry.
        if (!startKept_) {
            return Unexpected{std::string("disk full")};
        }
        return {};
    }
    // Only the serial is kept for comparison; the JSON content of the end record is not checked by
    // these tests.
    Expected<void, std::string> Ended(const nlohmann::json&, const std::string& serial) override {
        told.push_back("end record " + serial);
        return {};
    }

private:
    SimulatedHid& bus_;
    bool startKept_;
};

// The state of the bus before the session opens. Application answers the restart by coming back
// after 50 ms, ApplicationNeverBack only after 60 s, far past the 1 s it is given; None adds no
// device, and Silent adds one that does not answer.
enum class Board { Bootloader, Application, ApplicationNeverBack, RefusesOpen, None, Silent };

// One scenario with the whole outcome expected of it. The defaults describe a run without trouble:
// no error, no hint, a start record that is kept and nobody interrupting.
struct BoardCase {
    const char* name;
    Board board;
    bool restart; // --enter-bootloader
    BoardVerdict::Kind verdict;
    std::vector<std::string> told;
    std::string error = {};
    // Compared as a prefix of the hint; left empty, it demands that the hint be empty too.
    std::string hintStart = {};
    bool startKept = true;
    bool keepGoing = true;
    // Unset means the verdict must carry neither a restart flag nor a restart time; false means
    // the board was already in its bootloader and stayed there.
    std::optional<bool> restarted = {}; // with a restart that ended in the bootloader
};

class BoardWritten : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardWritten, TellsRecordsAndJudgesInOrder) {
    const BoardCase& c = GetParam();
    SimulatedHid bus;
    if (c.board != Board::None) {
        VirtualDevice& device = bus.AddDevice(kPath, kCorvaleIds, "A1");
        if (c.board == Board::Silent) {
            device.AddFault({DeviceFault::Kind::NoAnswer, 0});
        }
    }
    if (c.board == Board::Application || c.board == Board::ApplicationNeverBack) {
        bus.StartInApplication(kPath, c.board == Board::Application ? 50ms : 60s);
    }
    if (c.board == Board::RefusesOpen) {
        // The device stays on the bus and only opening it fails, which is why this row can still
        // expect an end record with serial A1.
        bus.RefuseOpen(kPath, OpenFailure::AccessDenied, "Permission denied");
    }
    Trail trail{bus, c.startKept};
    const std::unique_ptr<HidLink> link = bus.NewLink();
    // Shows up in the expected error text as "timeout 100 ms", so the two have to change together.
    link->SetTimeout(100ms);
    BoardAdvice advice;
    advice.device.notFound = {"none found", "plug it in"};
    advice.device.seeWhatIsPresent = "see the list";
    advice.device.accessDenied = "fix access";
    advice.timeoutHow = "with --timeout MS";
    advice.enterHow = "write it with --enter-bootloader";
    advice.waitLongerHow = "with --wait SECONDS";
    // The same trail goes in twice, as the listener and, by pointer, as the records; the pointer
    // is what makes the session keep records.
    BoardSession board{bus.Enumerator(), *link, trail, advice, &trail};
    // Exactly two pages, to match "pages 2", "written 0" and "written 1" in kTwoPages.
    std::vector<std::uint8_t> bytes(2 * kPageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    FirmwareImage image;
    ASSERT_TRUE(image.LoadBytes(bytes, "fw.bin", {}).has_value());
    BusWatch watch{bus};

    // Every step, whatever the one before came to: once one has failed, the
    // board hears nothing more.
    board.Open({}, true);
    if (c.restart) {
        // 30 s leaves ample room for the 50 ms restart, while 1 s lets the board that never
        // returns fail quickly. The callback is how a row interrupts the wait: with keepGoing
        // false the verdict becomes StoppedRestart.
        board.RestartInBootloader(watch, c.board == Board::Application ? 30s : 1s,
                                  [&] { return c.keepGoing; });
    }
    board.Write(image);
    // Has to succeed in every row, even NoneThere, where the trail shows no end record at all.
    ASSERT_TRUE(board.KeepEnd(nlohmann::json::object()).has_value());

    const BoardVerdict& verdict = board.Verdict();
    EXPECT_EQ(trail.told, c.told);
    EXPECT_EQ(verdict.kind, c.verdict);
    EXPECT_EQ(verdict.explanation.error, c.error);
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty prefix
    // matches any hint, which is why the next check compares emptiness as well.
    EXPECT_EQ(verdict.explanation.hint.rfind(c.hintStart, 0), 0u) << verdict.explanation.hint;
    EXPECT_EQ(verdict.explanation.hint.empty(), c.hintStart.empty()) << verdict.explanation.hint;
    // A board that restarted is not told to restart; one that did not is.
    if (verdict.kind == BoardVerdict::Kind::TransferFailed) {
        // Both sides are booleans: the option must be missing from the hint exactly when the row
        // had already restarted the board.
        EXPECT_EQ(verdict.explanation.hint.find("--enter-bootloader") == std::string::npos,
                  c.restart)
            << verdict.explanation.hint;
    }
    EXPECT_EQ(verdict.restarted, c.restarted);
    EXPECT_EQ(verdict.restartSeconds.has_value(), c.restarted.has_value());
    if (verdict.restartSeconds) {
        // A real restart takes at least the simulated 50 ms, hence 0.05; a board that stayed may
        // report zero.
        EXPECT_GE(*verdict.restartSeconds, c.board == Board::Application ? 0.05 : 0.0);
    }
    if (verdict.kind == BoardVerdict::Kind::NotRecorded) {
        EXPECT_TRUE(bus.DeviceAt(kPath)->ReceivedReports().empty());
    }
}

using Kind = BoardVerdict::Kind;
const std::vector<std::string> kTwoPages{"pages 2", "written 0", "written 1", "end sent"};

// Takes its first list by value, so the shared constants can be extended row by row without being
// changed.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const std::vector<std::string> kOpenedAndStarted{"opened /dev/hidraw1",
                                                 "start record A1 (untouched)"};
// The "1 s" is the wait that the test passes for every board other than Application.
const std::string kNotBack = "the device left for its bootloader and was not back within 1 s";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Boards, BoardWritten, ::testing::Values(
    BoardCase{"Written", Board::Bootloader, false, Kind::Done,
              Then(Then(kOpenedAndStarted, kTwoPages), {"end record A1"})},
    BoardCase{"RestartedThenWritten", Board::Application, true, Kind::Done,
              Then(Then(Then(kOpenedAndStarted, {"restarted at /dev/hidraw1"}), kTwoPages),
                   {"end record A1"}), "", "", true, true, true},
    BoardCase{"StayedThenWritten", Board::Bootloader, true, Kind::Done,
              Then(Then(Then(kOpenedAndStarted, {"stayed at /dev/hidraw1"}), kTwoPages),
                   {"end record A1"}), "", "", true, true, false},
    // The line could not account for it: it is not touched, not even restarted.
    BoardCase{"StartNotKept", Board::Application, true, Kind::NotRecorded,
              Then(kOpenedAndStarted, {"end record A1"}),
              "the production log could not be written: disk full; the board is not touched", "",
              false},
    BoardCase{"NoneThere", Board::None, false, Kind::NotOpened, {"not opened"}, "none found",
              "plug it in"},
    // There all the same: its end record says why it was not written.
    BoardCase{"WouldNotOpen", Board::RefusesOpen, false, Kind::NotOpened,
              {"not opened", "end record A1"}, "cannot open /dev/hidraw1: Permission denied",
              "fix access"},
    BoardCase{"NeverBack", Board::ApplicationNeverBack, true, Kind::DidNotComeBack,
              Then(kOpenedAndStarted, {"end record A1"}), kNotBack,
              "unless it was unplugged: give it longer with --wait SECONDS; "},
    BoardCase{"StoppedWhileRestarting", Board::Application, true, Kind::StoppedRestart,
              Then(kOpenedAndStarted, {"end record A1"}),
              "interrupted while the device restarted in its bootloader",
              "nothing was written: the device holds what it held", true, false},
    BoardCase{"SilentOffersTheBootloader", Board::Silent, false, Kind::TransferFailed,
              Then(kOpenedAndStarted, {"pages 2", "failed 0", "end record A1"}),
              "page 0: the device did not answer in time (timeout 100 ms)", "no page was accepted"},
    BoardCase{"SilentAfterItsRestart", Board::Silent, true, Kind::TransferFailed,
              Then(kOpenedAndStarted,
                   {"stayed at /dev/hidraw1", "pages 2", "failed 0", "end record A1"}),
              "page 0: the device did not answer in time (timeout 100 ms)",
              "no page was accepted", true, true, false}),
    test::CaseName{});
// clang-format on

TEST(BoardEntered, SendsTheCommandOrSaysWhyNot) {
    SimulatedHid bus;
    VirtualDevice& device = bus.AddDevice(kPath, kCorvaleIds, "A1");
    Trail trail{bus, true};
    const std::unique_ptr<HidLink> link = bus.NewLink();
    BoardSession board{bus.Enumerator(), *link, trail, {}};

    ASSERT_TRUE(board.Open({}));
    EXPECT_TRUE(board.Enter().Done());
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);

    device.Unplug();
    const BoardVerdict& verdict = board.Enter();
    EXPECT_EQ(verdict.kind, BoardVerdict::Kind::EnterNotSent);
    // Still 1 from the first Enter: the failed command never reached the device.
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
    EXPECT_FALSE(verdict.explanation.error.empty());
    EXPECT_EQ(verdict.explanation.hint, "check that the device is still connected, then try again");
    // Without records nothing is kept, and nothing fails for it.
    EXPECT_TRUE(board.KeepEnd(nlohmann::json::object()).has_value());
    // Neither Enter, sent or failed, adds an event; only the opening is told.
    EXPECT_EQ(trail.told, std::vector<std::string>{"opened /dev/hidraw1"});

    // A window's next click opens anew: the last verdict is not its own.
    bus.AddDevice("/dev/hidraw2", kCorvaleIds, "B2");
    ASSERT_TRUE(board.Open({"/dev/hidraw2", {}}));
    EXPECT_EQ(board.Verdict().kind, BoardVerdict::Kind::Pending);
    EXPECT_TRUE(board.Enter().Done());
}

} // namespace
} // namespace corvale
