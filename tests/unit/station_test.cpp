// SPDX-License-Identifier: MIT
// What a station decides, whichever front end shows it: every board it
// touched ends once, in one word, however it is stopped and whatever each
// board was doing; its totals add up; its verdict says whether the line
// lost boards, and whether it stopped itself. Boards are held in their
// write until a case lets them go, so that each case is exactly the
// moment it names.
#include "session/Station.h"

#include "sim/SimulatedHid.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace corvale {
namespace {

using namespace std::chrono_literals;

enum class Writing { Done, Fails, Held };

// A front end whose boards' writes end as each case says, and which keeps
// all it is told.
class Line final : public StationFrontEnd {
public:
    std::map<std::string, Writing> writing; // by serial

    int StopsAsked() override { return stops.load(); }
    std::optional<std::string> CannotShow() override {
        const std::lock_guard lock(mutex_);
        return cannotShow_;
    }

    std::unique_ptr<BoardWork> Take(const HidInterface& board) override {
        const std::lock_guard lock(mutex_);
        taken_.push_back(board.serial);
        changed_.notify_all();
        return std::make_unique<Work>(*this, writing.at(board.serial));
    }

    void SharedSerial(const std::string&) override {}
    void Stopping(const StationStop& stop) override { Keep([&] { stopsTold_.push_back(stop); }); }
    void BoardEnded(const BoardEnd& end) override { Keep([&] { ended_.push_back(end); }); }
    void Status(const StationStatus&) override {}
    void Finished(const StationTotals& totals) override { Keep([&] { finished_.push_back(totals); }); }

    // The case's own moves.
    std::atomic<int> stops{0};
    void LoseTheScreen() { Keep([&] { cannotShow_ = "standard output is closed"; }); }
    void LetHeldBoardsGo() { Keep([&] { released_ = true; }); }
    // Waits (10 s at most: a station that never gets there fails the case
    // rather than hanging it) until `done` holds of what was told.
    bool WaitUntil(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, done);
    }
    std::size_t Taken() const { return taken_.size(); }
    std::size_t Ended() const { return ended_.size(); }
    std::vector<BoardEnd> ended_;
    std::vector<StationStop> stopsTold_;
    std::vector<StationTotals> finished_;

private:
    class Work final : public BoardWork {
    public:
        Work(Line& line, Writing writing) : line_(line), writing_(writing) {}
        BoardEnd Run() override {
            BoardEnd end;
            if (writing_ == Writing::Held) {
                std::unique_lock lock(line_.mutex_);
                line_.changed_.wait(lock, [&] { return line_.released_; });
            }
            end.outcome = writing_ == Writing::Fails ? BoardOutcome::Failed : BoardOutcome::Done;
            end.exitCode = writing_ == Writing::Fails ? 76 : 0;
            end.seconds = 0.25;
            return end;
        }
        BoardEnd Interrupt() override {
            BoardEnd end;
            end.outcome = BoardOutcome::Interrupted;
            end.exitCode = 130;
            end.error = "interrupted at page 3/9";
            return end;
        }

    private:
        Line& line_;
        Writing writing_;
    };

    template <class Change> void Keep(Change change) {
        const std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> taken_;
    std::optional<std::string> cannotShow_;
    bool released_ = false;
};

enum class Stop {
    Once,         // the operator's first stop, boards held in their write
    Thrice,       // three at once, and the hard stop
    HardAlone,    // the hard stop with no stop asked before it
    ScreenGone,   // the front end cannot show the boards any more
    PullQueued,   // the last board queued is pulled out, then a stop
};

struct StopCase {
    const char* name;
    std::size_t jobs;
    std::vector<Writing> boards; // serials B0, B1...
    Stop stop;
    std::vector<BoardOutcome> outcomes; // by board
    StationTotals::Verdict verdict;
};

class StationDecides : public ::testing::TestWithParam<StopCase> {};

TEST_P(StationDecides, EndsEveryBoardOnceInOneWord) {
    const StopCase& c = GetParam();
    SimulatedHid hid;
    Line line;
    std::size_t held = 0;
    for (std::size_t i = 0; i < c.boards.size(); ++i) {
        const std::string serial = "B" + std::to_string(i);
        hid.AddDevice("/dev/hidraw" + std::to_string(i), kCorvaleIds, serial);
        line.writing[serial] = c.boards[i];
        held += c.boards[i] == Writing::Held ? 1u : 0u;
    }
    test::TempDir dir;
    auto log = ProductionLog::Open(dir.PathOf("line.log"));
    ASSERT_TRUE(log.has_value());
    BusWatch bus{hid};
    Station station{StationSettings{c.jobs, log->get(), RecordOrigin{"host", "1@t", "fw.bin", nullptr}},
                    bus, line};
    std::optional<StationTotals> totals;
    std::thread running([&] { totals = station.Run(); });

    // Every board that ends at once has ended, and the held ones fill their slots.
    const std::size_t busy = std::min(held, c.jobs);
    const std::size_t quick = c.boards.size() - held;
    ASSERT_TRUE(line.WaitUntil([&] { return line.Taken() == quick + busy && line.Ended() == quick; }));
    switch (c.stop) {
    case Stop::Once:
        line.stops = 1;
        ASSERT_TRUE(line.WaitUntil([&] { return !line.stopsTold_.empty(); }));
        line.LetHeldBoardsGo();
        break;
    case Stop::Thrice: {
        line.stops = 3;
        const std::optional<StationTotals> hard = station.HardStop();
        ASSERT_TRUE(hard.has_value());
        line.LetHeldBoardsGo();
        break;
    }
    case Stop::HardAlone: {
        const std::optional<StationTotals> hard = station.HardStop();
        ASSERT_TRUE(hard.has_value());
        line.LetHeldBoardsGo();
        break;
    }
    case Stop::ScreenGone:
        line.LoseTheScreen();
        ASSERT_TRUE(line.WaitUntil([&] { return !line.stopsTold_.empty(); }));
        line.LetHeldBoardsGo();
        break;
    case Stop::PullQueued: {
        const std::string last = "/dev/hidraw" + std::to_string(c.boards.size() - 1);
        hid.Schedule(last, SimulatedHid::Clock::time_point::min(), SimulatedHid::Clock::now());
        ASSERT_TRUE(line.WaitUntil([&] { return line.Ended() == quick + 1; }));
        line.stops = 1;
        line.LetHeldBoardsGo();
        break;
    }
    }
    running.join();

    ASSERT_TRUE(totals.has_value());
    ASSERT_EQ(line.finished_.size(), 1u) << "the totals are told once";
    EXPECT_EQ(totals->verdict, c.verdict);
    // One end a board, in the case's word; the totals count the same.
    std::map<std::string, BoardOutcome> ends;
    for (const BoardEnd& end : line.ended_) {
        EXPECT_TRUE(ends.emplace(end.board.serial, end.outcome).second)
            << end.board.serial << " ended twice";
        EXPECT_EQ(end.taken, end.outcome != BoardOutcome::NotWritten &&
                                 end.outcome != BoardOutcome::GoneBeforeItsTurn);
    }
    std::map<BoardOutcome, unsigned> counted;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
        const std::string serial = "B" + std::to_string(i);
        ASSERT_TRUE(ends.contains(serial)) << serial << " never ended";
        EXPECT_EQ(OutcomeWord(ends.at(serial)), std::string(OutcomeWord(c.outcomes[i]))) << serial;
        ++counted[c.outcomes[i]];
    }
    EXPECT_EQ(ends.size(), c.boards.size());
    for (const BoardOutcome outcome : kEveryBoardOutcome) {
        EXPECT_EQ(totals->counts.Of(outcome), counted[outcome]) << OutcomeWord(outcome);
    }
    // The boards never taken are the station's to record: one end record
    // each, with no exit code, since no run of their own ended them.
    std::istringstream records(test::ReadText(dir.PathOf("line.log")));
    unsigned untakenRecords = 0;
    for (std::string record; std::getline(records, record);) {
        const nlohmann::json parsed = nlohmann::json::parse(record);
        EXPECT_TRUE(parsed.at("exit_code").is_null()) << record;
        ++untakenRecords;
    }
    EXPECT_EQ(untakenRecords,
              counted[BoardOutcome::NotWritten] + counted[BoardOutcome::GoneBeforeItsTurn]);
}

constexpr auto D = Writing::Done;
constexpr auto F = Writing::Fails;
constexpr auto H = Writing::Held;
constexpr auto kDone = BoardOutcome::Done;
constexpr auto kFailed = BoardOutcome::Failed;
constexpr auto kInterrupted = BoardOutcome::Interrupted;
constexpr auto kNotWritten = BoardOutcome::NotWritten;
constexpr auto kGone = BoardOutcome::GoneBeforeItsTurn;
using Verdict = StationTotals::Verdict;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Stops, StationDecides, ::testing::Values(
    StopCase{"EveryBoardDone", 0, {D, D}, Stop::Once, {kDone, kDone}, Verdict::AllDone},
    StopCase{"AFailureIsALoss", 0, {D, F}, Stop::Once, {kDone, kFailed}, Verdict::Losses},
    StopCase{"InProgressFinishQueuedAreNotWritten", 1, {H, H, H}, Stop::Once,
             {kDone, kNotWritten, kNotWritten}, Verdict::Losses},
    StopCase{"HardStopInterruptsWhereTheyStand", 2, {D, H, H, H}, Stop::Thrice,
             {kDone, kInterrupted, kInterrupted, kNotWritten}, Verdict::Losses},
    StopCase{"AHardStopAloneStopsTheStationToo", 1, {H, H}, Stop::HardAlone,
             {kInterrupted, kNotWritten}, Verdict::Losses},
    StopCase{"PulledWhileQueuedIsGoneNotLost", 1, {H, H}, Stop::PullQueued,
             {kDone, kGone}, Verdict::AllDone},
    StopCase{"AScreenGoneStopsTheStationItself", 1, {D, H, H}, Stop::ScreenGone,
             {kDone, kDone, kNotWritten}, Verdict::StoppedItself}),
    test::CaseName());
// clang-format on

TEST(BoardOutcomes, EachHasOneWordThatNamesItBack) {
    std::vector<std::string> words;
    for (const BoardOutcome outcome : kEveryBoardOutcome) {
        words.emplace_back(OutcomeWord(outcome));
        EXPECT_EQ(OutcomeOfWord(words.back()), outcome);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"done", "failed", "interrupted", "not written",
                                               "gone before its turn"}));
    EXPECT_EQ(OutcomeOfWord("Done"), std::nullopt);
}

} // namespace
} // namespace corvale
