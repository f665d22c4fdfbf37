// SPDX-License-Identifier: MIT
// A flashing station: once its image is loaded, every Corvale plugged in
// is written as it comes, several at a time, each once per plug, until it
// is stopped. The station decides which board is taken when, how each one
// ended (in one word), when it stops and why, and what its run comes to;
// its front end writes each board (its write, its records), asks it to
// stop, and shows what it is told.
//
// Stops come one at a time. The first stops taking new boards: each board
// queued is told `not written`, those in progress finish. The second stops
// the boards in progress between two pages (the front end's writes see to
// that). The third is the hard stop: each board still in progress is told
// `interrupted` where it stands, without waiting for its answer, then the
// totals. A record or a screen the station can no longer keep counts as a
// first stop, of its own.
#pragma once

#include "device/HidDevice.h"
#include "session/BusWatch.h"
#include "session/PlugTracker.h"
#include "session/ProductionLog.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvale {

// How a board left the station, the same on its line, its event, its
// record and in the totals.
enum class BoardOutcome {
    Done,              // written whole, the end command sent
    Failed,            // its write failed (the error says why, and where)
    Interrupted,       // its write was stopped by a stop, or its run was killed
    NotWritten,        // queued when the station stopped: never taken
    GoneBeforeItsTurn, // pulled out while queued: never taken
};
inline constexpr std::array kEveryBoardOutcome{BoardOutcome::Done, BoardOutcome::Failed,
                                               BoardOutcome::Interrupted, BoardOutcome::NotWritten,
                                               BoardOutcome::GoneBeforeItsTurn};

// "done", "failed", "interrupted", "not written", "gone before its turn".
const char* OutcomeWord(BoardOutcome outcome);
// The outcome a word names; nullopt for a word that is none.
std::optional<BoardOutcome> OutcomeOfWord(const std::string& word);

// How one board ended.
struct BoardEnd {
    HidInterface board;
    bool taken = false; // written (or tried); else never taken, and no run of its own
    BoardOutcome outcome = BoardOutcome::Failed;
    std::optional<int> exitCode;          // its own run's; none for a board never taken
    std::optional<double> seconds;        // its write's; none: as long as it was at the station
    std::optional<double> restartSeconds; // its restart's, apart from its write's
    std::string error;                    // empty when done
    // A board never taken: why the station's record of it could not be
    // kept (a board taken: its work tells its own).
    std::string logError;
};

// One board taken: the front end's write of it, run on a thread of its own.
class BoardWork {
public:
    virtual ~BoardWork() = default;
    // Writes the board, its records kept, and gives its end.
    virtual BoardEnd Run() = 0;
    // The hard stop, from another thread while Run may still wait for an
    // answer: the board is told as interrupted where it stands, its record
    // synced (unless its end was kept already). Its end as told.
    virtual BoardEnd Interrupt() = 0;
};

// What stopped the station first.
enum class StopReason {
    Asked,        // its user or its service manager (a signal)
    RecordFailed, // a record could not be written (a full disk)
    CannotShow,   // its front end cannot show the boards any more
};

struct StationStop {
    int stage = 1;          // 1: no new board; 2: stop between pages; 3: the hard stop
    StopReason reason = StopReason::Asked;
    std::string why;        // for RecordFailed and CannotShow
    std::size_t inProgress = 0;
};

struct StationCounts {
    std::map<BoardOutcome, unsigned> byOutcome;
    unsigned Of(BoardOutcome outcome) const;
    // Boards written, whatever came of it: done, failed and interrupted.
    unsigned Written() const;
    // Boards not done that should have been: failed, interrupted, not written.
    unsigned Lost() const;
    bool operator==(const StationCounts&) const = default;
};

struct StationStatus {
    StationCounts counts;
    std::size_t inProgress = 0;
    std::size_t queued = 0;
    std::optional<double> boardsAMinute;
    bool stopping = false;
    bool operator==(const StationStatus&) const = default;
};

struct StationTotals {
    enum class Verdict {
        AllDone,       // no board failed, interrupted or not written
        Losses,        // the operator's stop came with boards not done
        StoppedItself, // its record or its screen could not be kept
    };
    StationCounts counts;
    std::optional<double> boardsAMinute;
    Verdict verdict = Verdict::AllDone;
    std::string why; // StoppedItself: what could not be kept
};

// What a station asks of its front end and tells it. The station calls it
// from its own thread, or the hard stop's, one call at a time.
class StationFrontEnd {
public:
    virtual ~StationFrontEnd() = default;
    // How many stops were asked for so far (signals counted).
    virtual int StopsAsked() = 0;
    // Why the front end cannot show the boards any more (its output gone);
    // nullopt while it can.
    virtual std::optional<std::string> CannotShow() = 0;
    // The work of writing `board`, just taken.
    virtual std::unique_ptr<BoardWork> Take(const HidInterface& board) = 0;

    // Several boards have this serial number: one of them is written, the
    // others only once it is gone. Told once a serial number.
    virtual void SharedSerial(const std::string& serial) = 0;
    // A stop, as it comes (each stage once).
    virtual void Stopping(const StationStop& stop) = 0;
    // A board's end: taken or not, once each.
    virtual void BoardEnded(const BoardEnd& end) = 0;
    // Where the station stands, whenever that changed, and once a second.
    virtual void Status(const StationStatus& status) = 0;
    // The end of the run, once.
    virtual void Finished(const StationTotals& totals) = 0;
};

struct StationSettings {
    std::size_t jobs = 0;          // boards written at once; 0: no limit
    ProductionLog* log = nullptr;  // where boards never taken are recorded
    RecordOrigin origin;           // what their records say of the run
};

class Station {
public:
    Station(StationSettings settings, BusWatch& bus, StationFrontEnd& frontEnd);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs until a stop has let every board in progress end.
    StationTotals Run();
    // The third stop, from another thread (a signal's watch): every board
    // in progress told as interrupted where it stands (BoardWork's
    // Interrupt), then the totals.
    // Nullopt when the station's loop held on for 2 s: it is stuck telling.
    std::optional<StationTotals> HardStop();

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        HidInterface board;
        std::unique_ptr<BoardWork> work;
        std::thread worker;
        Clock::time_point taken;
        Clock::time_point finished{}; // set by the worker when done
        BoardEnd end;
        bool told = false; // its end is out
    };

    void List(BusWatch::View& bus);
    void StartJobs();
    void Collect();
    // A board taken, ended: `atStation` is how long it was here.
    void Tell(const HidInterface& board, BoardEnd end, double atStation);
    void TellUntaken(const HidInterface& board, BoardOutcome outcome, const std::string& why);
    std::optional<double> BoardsAMinute() const;
    void ShowStatus();
    // What the station cannot go on without, gone: its record or its
    // screen (a stop of its own, with why).
    std::optional<StationStop> CannotGoOn();
    // Takes the stop reason, once: what stopped the station first.
    bool Stopping();
    void SayStops();
    StationTotals Finish();

    StationSettings settings_;
    BusWatch& bus_;
    StationFrontEnd& frontEnd_;
    PlugTracker tracker_;
    std::vector<HidInterface> pending_;
    std::list<Job> jobs_;
    std::mutex mutex_;           // a job's end, as its worker sets it
    std::timed_mutex loopMutex_; // the station's state: the loop's or the hard stop's
    StationCounts counts_;
    std::vector<std::string> sharedSaid_;
    std::optional<StationStop> firstStop_; // taken once, when it comes
    int said_ = 0;                         // stops said
    std::optional<StationTotals> finished_;
    Clock::time_point firstTaken_{};
    Clock::time_point lastDone_{};
    std::optional<StationStatus> shown_;
    Clock::time_point shownAt_{};
};

} // namespace corvale
