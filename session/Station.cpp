// SPDX-License-Identifier: MIT
#include "session/Station.h"

#include <algorithm>

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;

// How often finished boards are looked for: their ends told, their slots
// given to boards waiting for one.
constexpr std::chrono::milliseconds kCollectEvery{20};
// How long a hard stop waits for the station's loop to let go: longer, and
// the loop is stuck telling.
constexpr std::chrono::seconds kHardStopPatience{2};
// How often the status is told again unchanged: a terminal resized since
// draws it anew.
constexpr std::chrono::seconds kStatusAgain{1};

double Since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

} // namespace

const char* OutcomeWord(BoardOutcome outcome) {
    switch (outcome) {
    case BoardOutcome::Done:
        return "done";
    case BoardOutcome::Failed:
        return "failed";
    case BoardOutcome::Interrupted:
        return "interrupted";
    case BoardOutcome::NotWritten:
        return "not written";
    case BoardOutcome::GoneBeforeItsTurn:
        return "gone before its turn";
    }
    return "failed";
}

std::optional<BoardOutcome> OutcomeOfWord(const std::string& word) {
    for (const BoardOutcome outcome : kEveryBoardOutcome) {
        if (word == OutcomeWord(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

unsigned StationCounts::Of(BoardOutcome outcome) const {
    const auto found = byOutcome.find(outcome);
    return found == byOutcome.end() ? 0 : found->second;
}

unsigned StationCounts::Written() const {
    return Of(BoardOutcome::Done) + Of(BoardOutcome::Failed) + Of(BoardOutcome::Interrupted);
}

unsigned StationCounts::Lost() const {
    return Of(BoardOutcome::Failed) + Of(BoardOutcome::Interrupted) + Of(BoardOutcome::NotWritten);
}

Station::Station(StationSettings settings, BusWatch& bus, StationFrontEnd& frontEnd)
    : settings_(std::move(settings)), bus_(bus), frontEnd_(frontEnd) {}

Station::~Station() {
    for (Job& job : jobs_) {
        if (job.worker.joinable()) {
            job.worker.join();
        }
    }
}

StationTotals Station::Run() {
    BusWatch::View view{bus_};
    bool look = true; // the boards already plugged in at the start
    for (;;) {
        bool stopping = false;
        {
            const std::lock_guard lock(loopMutex_);
            if (finished_) {
                break; // a hard stop told the totals: nothing more to draw
            }
            stopping = Stopping();
            SayStops();
            if (look && !stopping) {
                List(view);
            }
            if (!stopping) {
                StartJobs();
            }
            Collect();
            if (stopping && jobs_.empty()) {
                break;
            }
            ShowStatus();
        }
        if (stopping) {
            std::this_thread::sleep_for(kCollectEvery); // the bus is of no more interest
        } else {
            look = view.WaitForChange(kCollectEvery);
        }
    }
    const std::lock_guard lock(loopMutex_);
    return finished_ ? *finished_ : Finish();
}

std::optional<StationTotals> Station::HardStop() {
    std::unique_lock lock(loopMutex_, std::defer_lock);
    if (!lock.try_lock_for(kHardStopPatience)) {
        return std::nullopt;
    }
    if (finished_) {
        return finished_;
    }
    if (!Stopping()) {
        firstStop_ = StationStop{1, StopReason::Asked, {}, 0}; // a hard stop is a stop
    }
    SayStops();
    for (Job& job : jobs_) {
        if (!job.told) {
            job.told = true;
            Tell(job.board, job.work->Interrupt(), Since(job.taken));
        }
    }
    return Finish();
}

std::optional<StationStop> Station::CannotGoOn() {
    if (settings_.log != nullptr && settings_.log->Failed()) {
        return StationStop{1, StopReason::RecordFailed, "the production log cannot be written", 0};
    }
    if (std::optional<std::string> why = frontEnd_.CannotShow()) {
        return StationStop{1, StopReason::CannotShow, std::move(*why), 0};
    }
    return std::nullopt;
}

bool Station::Stopping() {
    if (!firstStop_) {
        firstStop_ = CannotGoOn();
    }
    if (!firstStop_ && frontEnd_.StopsAsked() > 0) {
        firstStop_ = StationStop{1, StopReason::Asked, {}, 0};
    }
    return firstStop_.has_value();
}

void Station::SayStops() {
    // Only once a first stop is taken: a signal come since Stopping looked
    // is this pass's to say only if the loop also stops taking boards.
    const int stops = firstStop_ ? std::max(frontEnd_.StopsAsked(), 1) : 0;
    for (; said_ < stops; ++said_) {
        StationStop stop = said_ == 0 && firstStop_ ? *firstStop_ : StationStop{};
        stop.stage = said_ + 1;
        stop.inProgress = static_cast<std::size_t>(
            std::count_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.told; }));
        frontEnd_.Stopping(stop);
        if (said_ == 0) {
            // Boards waiting for a slot get no turn now: each is told.
            for (const HidInterface& board : pending_) {
                TellUntaken(board, BoardOutcome::NotWritten,
                            "the station stopped before its turn");
            }
            pending_.clear();
        }
    }
}

void Station::List(BusWatch::View& bus) {
    const auto listed = bus.List();
    if (!listed) {
        return; // a bus in the middle of a change: the next event lists it again
    }
    const auto now = Clock::now();
    for (const HidInterface& board : tracker_.Arrivals(*listed, now)) {
        pending_.push_back(board);
    }
    // A board pulled out before its turn came is no board to write, but
    // one the operator handled: it is told, and recorded.
    std::erase_if(pending_, [&](const HidInterface& board) {
        const bool there = std::any_of(listed->begin(), listed->end(),
                                       [&](const HidInterface& b) { return b.path == board.path; });
        if (!there) {
            tracker_.Done(board, now);
            TellUntaken(board, BoardOutcome::GoneBeforeItsTurn,
                        "pulled out while it waited for its turn");
        }
        return !there;
    });
    for (const std::string& serial : tracker_.SharedSerials()) {
        if (std::find(sharedSaid_.begin(), sharedSaid_.end(), serial) == sharedSaid_.end()) {
            sharedSaid_.push_back(serial);
            frontEnd_.SharedSerial(serial);
        }
    }
}

void Station::StartJobs() {
    while (!pending_.empty() && (settings_.jobs == 0 || jobs_.size() < settings_.jobs)) {
        Job& job = jobs_.emplace_back();
        job.board = pending_.front();
        pending_.erase(pending_.begin());
        job.work = frontEnd_.Take(job.board);
        job.taken = Clock::now();
        if (firstTaken_ == Clock::time_point{}) {
            firstTaken_ = job.taken;
        }
        job.worker = std::thread([this, &job] {
            BoardEnd end = job.work->Run();
            const std::lock_guard lock(mutex_);
            job.end = std::move(end);
            job.finished = Clock::now();
        });
    }
}

void Station::Collect() {
    std::vector<std::list<Job>::iterator> done;
    {
        const std::lock_guard lock(mutex_);
        for (auto job = jobs_.begin(); job != jobs_.end(); ++job) {
            if (job->finished != Clock::time_point{}) {
                done.push_back(job);
            }
        }
    }
    for (const auto& job : done) {
        job->worker.join();
        tracker_.Done(job->board, Clock::now());
        lastDone_ = std::max(lastDone_, job->finished);
        if (!job->told) {
            Tell(job->board, std::move(job->end),
                 std::chrono::duration<double>(job->finished - job->taken).count());
        }
        jobs_.erase(job);
    }
}

void Station::Tell(const HidInterface& board, BoardEnd end, double atStation) {
    end.board = board; // the one taken, wherever its restart took it
    end.taken = true;
    if (!end.seconds) {
        end.seconds = atStation; // never opened, or stopped: as long as it was here
    }
    ++counts_.byOutcome[end.outcome];
    lastDone_ = std::max(lastDone_, Clock::now());
    frontEnd_.BoardEnded(end);
}

void Station::TellUntaken(const HidInterface& board, BoardOutcome outcome,
                          const std::string& why) {
    ++counts_.byOutcome[outcome];
    BoardEnd end;
    end.board = board;
    end.outcome = outcome;
    end.error = why;
    ProductionLog* log = settings_.log;
    if (log != nullptr && !log->Failed()) {
        const nlohmann::json record{{"path", board.path},
                                    {"result", OutcomeWord(outcome)},
                                    {"exit_code", nullptr},
                                    {"error", why}};
        if (const auto kept = log->Append(BoardRecord(settings_.origin, record, board.serial,
                                                      std::chrono::system_clock::now()));
            !kept) {
            end.logError = kept.error();
        }
    }
    frontEnd_.BoardEnded(end);
}

// Boards through the station (written, whatever came of it) a minute, from
// the first board taken to the last one told: an idle station neither
// slows it down nor, with its first board, makes it soar. A rate needs two
// boards at least: none where fewer went through.
std::optional<double> Station::BoardsAMinute() const {
    const unsigned boards = counts_.Written();
    const double minutes = std::chrono::duration<double>(lastDone_ - firstTaken_).count() / 60.0;
    if (boards < 2 || minutes <= 0) {
        return std::nullopt;
    }
    return boards / minutes;
}

void Station::ShowStatus() {
    StationStatus status{counts_, static_cast<std::size_t>(jobs_.size()), pending_.size(),
                         BoardsAMinute(), firstStop_.has_value()};
    if (status != shown_ || Clock::now() - shownAt_ >= kStatusAgain) {
        frontEnd_.Status(status);
        shown_ = std::move(status);
        shownAt_ = Clock::now();
    }
}

StationTotals Station::Finish() {
    StationTotals totals{counts_, BoardsAMinute(), StationTotals::Verdict::AllDone, {}};
    // Whatever stopped it: a board the line could not account for is no
    // operator's loss but the station's own failure.
    if (std::optional<StationStop> lost = CannotGoOn()) {
        totals.verdict = StationTotals::Verdict::StoppedItself;
        totals.why = std::move(lost->why);
    } else if (counts_.Lost() > 0) {
        totals.verdict = StationTotals::Verdict::Losses;
    }
    finished_ = totals;
    frontEnd_.Finished(totals);
    return totals;
}

} // namespace corvale
