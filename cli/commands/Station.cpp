// SPDX-License-Identifier: MIT
// `station FILE`: a flashing station. The image is loaded and checked once;
// then every Corvale plugged in is written as it comes, several at a time,
// each once per plug, until Ctrl-C: one line a board, and the totals. The
// bus is listed when the system says it changed (and now and then in case
// an event was missed), not over and over.
#include "session/Station.h"

#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "cli/ImageLoading.h"
#include "cli/Interrupt.h"
#include "cli/ProductionRecord.h"
#include "cli/SystemHints.h"
#include "session/ThisMachine.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace corvale::cli {

namespace {

using Clock = std::chrono::steady_clock;

// How often finished boards are looked for: their lines told, their slots
// given to boards waiting for one.
constexpr std::chrono::milliseconds kCollectEvery{20};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// How a board left the station, in the words the screen, the events, the
// records and the totals all use.
namespace outcome {
constexpr const char* kDone = "done";
constexpr const char* kFailed = "failed";
constexpr const char* kInterrupted = "interrupted";   // stopped by a signal while written
constexpr const char* kNotWritten = "not written";    // queued when the station stopped
constexpr const char* kGone = "gone before its turn"; // pulled out while queued
} // namespace outcome

class Station {
public:
    Station(const CommandContext& context, const FirmwareImage& image, HidBackend& backend,
            ProductionLog* log)
        : context_(context), image_(image), log_(log),
          origin_{HostName(), RunName(), context.options.file, &image},
          boardOptions_(BoardOptions(context.options)),
          runner_(boardOptions_, backend, context.output, false) {
        if (log != nullptr) {
            runner_.KeepRecords(*log, origin_);
        }
    }

    ~Station() {
        for (Job& job : jobs_) {
            job.worker.join();
        }
    }

    ExitCode Run() {
        BusWatch::View bus{runner_.Bus()};
        bool look = true; // the boards already plugged in at the start
        for (;;) {
            bool stopping = false;
            {
                const std::lock_guard lock(loopMutex_);
                stopping = InterruptWatch::Count() > 0 || CannotTell();
                SayStops();
                if (look && !stopping) {
                    List(bus);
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
                look = bus.WaitForChange(kCollectEvery);
            }
        }
        const std::lock_guard lock(loopMutex_);
        return Finish();
    }

    // The third signal: every board in progress is told as interrupted
    // where it stands (its line, its record), without waiting for its
    // answer; then the totals. Runs on the interrupt watch's thread.
    ExitCode HardStop() {
        std::unique_lock lock(loopMutex_, std::defer_lock);
        if (!lock.try_lock_for(std::chrono::seconds{2})) {
            return InterruptWatch::InterruptedCode(); // the loop is stuck telling
        }
        if (finished_) {
            return finishedCode_;
        }
        SayStops();
        for (Job& job : jobs_) {
            if (!job.told) {
                nlohmann::json end = job.presenter->Interrupt();
                if (end.is_null()) {
                    end = {{"result", outcome::kInterrupted},
                           {"exit_code", InterruptWatch::InterruptedCode()}};
                }
                job.told = true;
                Tell(job.board, end, Since(job.taken));
            }
        }
        return Finish();
    }

private:
    struct Job {
        HidInterface board;
        std::unique_ptr<CommandPresenter> presenter;
        std::thread worker;
        Clock::time_point taken;
        Clock::time_point finished{}; // set by the worker when done
        nlohmann::json end;
        bool told = false; // its line and its count are out
    };

    static double Since(Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    }

    // Each board is shown as --all shows a device: its lines after its
    // path, the page lines left out (the station's line sums it up).
    static Options BoardOptions(const Options& options) {
        Options board = options;
        board.all = true;
        board.quiet = true;
        return board;
    }

    void List(BusWatch::View& bus) {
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
            const bool there =
                std::any_of(listed->begin(), listed->end(),
                            [&](const HidInterface& b) { return b.path == board.path; });
            if (!there) {
                tracker_.Done(board, now);
                TellUntaken(board, outcome::kGone, "pulled out while it waited for its turn");
            }
            return !there;
        });
        for (const std::string& serial : tracker_.SharedSerials()) {
            if (std::find(sharedSaid_.begin(), sharedSaid_.end(), serial) == sharedSaid_.end()) {
                sharedSaid_.push_back(serial);
                context_.output.Diagnostic(
                    "corvale-flash: several boards have the serial number " + serial +
                    ": the station tells boards apart by it, so it writes one of them and the "
                    "others only once it is gone");
            }
        }
    }

    void StartJobs() {
        const Options& options = context_.options;
        while (!pending_.empty() && (options.jobs == 0 || jobs_.size() < options.jobs)) {
            Job& job = jobs_.emplace_back();
            job.board = pending_.front();
            job.presenter =
                std::make_unique<CommandPresenter>(context_.output, boardOptions_, false);
            // Its end names it as its line and its record do.
            job.presenter->AddToEnd("serial", job.board.serial);
            job.taken = Clock::now();
            if (firstTaken_ == Clock::time_point{}) {
                firstTaken_ = job.taken;
            }
            pending_.erase(pending_.begin());
            job.worker = std::thread([this, &job] {
                nlohmann::json end = runner_.RunOnBoard(*job.presenter, job.board.path, [this] {
                    return MakeWriteToDevice(boardOptions_, image_, runner_.Bus());
                });
                const std::lock_guard lock(mutex_);
                job.end = std::move(end);
                job.finished = Clock::now();
            });
        }
    }

    void Collect() {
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
                Tell(job->board, job->end,
                     std::chrono::duration<double>(job->finished - job->taken).count());
            }
            jobs_.erase(job);
        }
    }

    static std::string NameOf(const HidInterface& board) {
        return board.serial.empty() ? board.path : board.serial + " (" + board.path + ")";
    }

    // One line a board written: which, how it ended, how long it took: its
    // write's seconds and its restart's, as its record has them (else as
    // long as it was at the station: a board never opened, or stopped).
    void Tell(const HidInterface& board, const nlohmann::json& end, double atStation) {
        const auto secondsOf = [&](const char* key) -> std::optional<double> {
            if (!end.is_object() || !end.contains(key) || !end.at(key).is_number()) {
                return std::nullopt;
            }
            return end.at(key).get<double>();
        };
        const double seconds = secondsOf("seconds").value_or(atStation);
        const std::optional<double> restart = secondsOf("restart_seconds");
        const std::string took =
            Seconds(seconds) + (restart ? ", after a restart of " + Seconds(*restart) : "");
        const int code =
            end.is_object() ? end.value("exit_code", int{EXIT_SOFTWARE}) : EXIT_SOFTWARE;
        const std::string result =
            end.is_object() ? end.value("result", std::string(outcome::kFailed)) : outcome::kFailed;
        const std::string error = end.is_object() ? end.value("error", std::string()) : "";
        ++counts_[result];
        lastDone_ = std::max(lastDone_, Clock::now());
        CommandPresenter presenter{context_.output, context_.options, false};
        // "interrupted after 0.52 s, at page 3/9": the error's first word is the result's.
        const std::string said =
            result == outcome::kInterrupted && error.starts_with("interrupted ")
                ? result + " after " + took + ", " + error.substr(12) + "."
                : result + " in " + took + (error.empty() ? "." : ": " + error + ".");
        presenter.Log("Board " + NameOf(board) + ": " + said);
        nlohmann::json event{{"event", "board"},      {"serial", board.serial},
                             {"path", board.path},    {"result", result},
                             {"exit_code", code},     {"seconds", seconds}};
        if (restart) {
            event["restart_seconds"] = *restart;
        }
        // As every other end: an error only where there was one.
        if (!error.empty()) {
            event["error"] = error;
        }
        presenter.Emit(event);
    }

    // A board the station never took (not written, gone before its turn):
    // its line, its event and its record. It ran nothing: no exit code.
    void TellUntaken(const HidInterface& board, const char* result, const std::string& why) {
        ++counts_[result];
        CommandPresenter presenter{context_.output, context_.options, false};
        presenter.Log("Board " + NameOf(board) + ": " + result + ": " + why + ".");
        const nlohmann::json end{{"path", board.path},
                                 {"result", result},
                                 {"exit_code", nullptr},
                                 {"error", why}};
        if (log_ != nullptr && !log_->Failed()) {
            if (const auto kept = log_->Append(
                    BoardRecord(origin_, end, board.serial, std::chrono::system_clock::now()));
                !kept) {
                context_.output.Diagnostic("corvale-flash: the production log could not be "
                                           "written: " +
                                           kept.error());
            }
        }
        nlohmann::json event{{"event", "board"}, {"serial", board.serial}};
        event.update(end);
        presenter.Emit(event);
    }

    unsigned Count(const char* result) const {
        const auto found = counts_.find(result);
        return found == counts_.end() ? 0 : found->second;
    }

    // Boards through the station (written, whatever came of it) a minute,
    // from the first board taken to the last one told: an idle station
    // neither slows it down nor, with its first board, makes it soar. A
    // rate needs two boards at least: none where fewer went through.
    std::optional<double> BoardsAMinute() const {
        const unsigned boards =
            Count(outcome::kDone) + Count(outcome::kFailed) + Count(outcome::kInterrupted);
        const double minutes =
            std::chrono::duration<double>(lastDone_ - firstTaken_).count() / 60.0;
        if (boards < 2 || minutes <= 0) {
            return std::nullopt;
        }
        return boards / minutes;
    }

    // ", 12.4 boards a minute", or nothing before there is a rate.
    std::string RateText() const {
        const std::optional<double> rate = BoardsAMinute();
        if (!rate) {
            return "";
        }
        char text[48];
        std::snprintf(text, sizeof text, ", %.1f boards a minute", *rate);
        return text;
    }

    // "3 done, 1 failed", then each other outcome that came about.
    std::vector<std::string> CountParts() const {
        std::vector<std::string> parts{std::to_string(Count(outcome::kDone)) + " done, " +
                                       std::to_string(Count(outcome::kFailed)) + " failed"};
        for (const char* result : {outcome::kInterrupted, outcome::kNotWritten, outcome::kGone}) {
            if (const unsigned count = Count(result); count > 0) {
                parts.push_back(", " + std::to_string(count) + " " + result);
            }
        }
        return parts;
    }

    // Done and failed first, then the boards at the station now, then the
    // other outcomes: a narrow terminal drops whole parts from the end,
    // and its name before a count.
    void ShowStatus() {
        std::vector<std::string> counts = CountParts();
        std::vector<std::string> parts{counts.front()};
        const std::string named = "Station: " + parts.front();
        if (static_cast<int>(named.size()) < context_.output.StatusWidth()) {
            parts.front() = named;
        }
        parts.push_back(", " + std::to_string(jobs_.size()) + " in progress");
        if (!pending_.empty()) {
            parts.push_back(", " + std::to_string(pending_.size()) + " queued");
        }
        parts.insert(parts.end(), counts.begin() + 1, counts.end());
        if (std::string rate = RateText(); !rate.empty()) {
            parts.push_back(std::move(rate));
        }
        parts.emplace_back(said_ > 0 ? "; stopping" : "; waiting for boards (Ctrl-C stops)");
        // Drawn again when the terminal's width may have changed too.
        std::string status;
        for (const std::string& part : parts) {
            status += part;
        }
        if (status != shown_ || Clock::now() - shownAt_ >= std::chrono::seconds{1}) {
            context_.output.Status(parts);
            shown_ = status;
            shownAt_ = Clock::now();
        }
    }

    // The line's record or its operator's screen is gone: no board may be
    // written that could not be accounted for.
    bool CannotTell() const {
        return (log_ && log_->Failed()) || context_.output.WriteFailure().has_value();
    }

    std::string WhyStopped() const {
        if (log_ && log_->Failed()) {
            return "the production log cannot be written";
        }
        if (const auto failure = context_.output.WriteFailure()) {
            return *failure;
        }
        return "interrupted";
    }

    // The next signal and what it does, in the words of the signal that
    // stopped the station: a service's journal knows no Ctrl-C.
    static std::string NextSignal(int count) {
        const bool term = InterruptWatch::Caught() == SIGTERM;
        if (count == 1) {
            return term ? "a second SIGTERM" : "Ctrl-C again";
        }
        return term ? "a third SIGTERM" : "Ctrl-C again";
    }

    // "the board", "the 3 boards"
    static std::string Boards(std::size_t count) {
        return count == 1 ? std::string("the board") : "the " + std::to_string(count) + " boards";
    }

    // Says each stop once, as it comes: the first (a signal, or what the
    // station cannot go on without), the second signal, the third.
    void SayStops() {
        const int signals = InterruptWatch::Count();
        const int stops = std::max(signals, CannotTell() ? 1 : 0);
        for (; said_ < stops; ++said_) {
            context_.output.ClearStatus();
            const auto working = static_cast<std::size_t>(std::count_if(
                jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.told; }));
            const bool one = working == 1;
            const std::string inProgress = Boards(working) + " in progress" + (one ? " is" : " are");
            std::string text;
            if (said_ == 0) {
                text = WhyStopped() + ": no new board is taken; " +
                       (working == 0 ? std::string("no board is in progress")
                                     : inProgress + " finished first" +
                                           (signals > 0 ? " (" + NextSignal(1) + " stops " +
                                                              (one ? "it" : "them") +
                                                              " between two pages)"
                                                        : ""));
            } else if (said_ == 1) {
                text = "interrupted again: " +
                       (working == 0 ? std::string("no board is in progress")
                                     : inProgress + " stopped before " + (one ? "its" : "their") +
                                           " next page (" + NextSignal(2) +
                                           " ends the station at once)");
            } else {
                text = "interrupted a third time: " +
                       (working == 0 ? std::string("no board is in progress")
                                     : inProgress + " told as interrupted where " +
                                           (one ? "it stands, its answer" : "they stand, their "
                                                                            "answers") +
                                           " not waited for");
            }
            context_.output.Diagnostic("corvale-flash: " + text);
            if (said_ == 0) {
                // Boards waiting for a slot get no turn now: each is told.
                for (const HidInterface& board : pending_) {
                    TellUntaken(board, outcome::kNotWritten,
                                "the station stopped before its turn");
                }
                pending_.clear();
            }
        }
    }

    // The station's exit: 74 when it stopped itself (its record or its
    // screen gone); else 0 when every board it wrote is done, and the
    // stop's own code (130, 143) when one is not: failed, interrupted or
    // not written. A board's own code is in its line and its record.
    ExitCode Code() const {
        if (CannotTell()) {
            return EXIT_IO;
        }
        const unsigned lost =
            Count(outcome::kFailed) + Count(outcome::kInterrupted) + Count(outcome::kNotWritten);
        return lost == 0 ? EXIT_DONE : InterruptWatch::InterruptedCode();
    }

    ExitCode Finish() {
        context_.output.ClearStatus();
        const ExitCode code = Code();
        std::string counts;
        for (const std::string& part : CountParts()) {
            counts += part;
        }
        CommandPresenter presenter{context_.output, context_.options, false};
        presenter.Log("Station: " + counts + RateText() + ".");
        nlohmann::json end{{"done", Count(outcome::kDone)},
                           {"failed", Count(outcome::kFailed)},
                           {"interrupted", Count(outcome::kInterrupted)},
                           {"not_written", Count(outcome::kNotWritten)},
                           {"gone_before_its_turn", Count(outcome::kGone)},
                           {"boards_a_minute", BoardsAMinute() ? nlohmann::json(*BoardsAMinute())
                                                               : nlohmann::json(nullptr)}};
        if (code != EXIT_DONE) {
            end["error"] = code == EXIT_IO ? WhyStopped()
                                           : "stopped with boards not done: " + Losses() +
                                                 "; each board's own line says why";
        }
        finishedCode_ = presenter.End(code, std::move(end));
        finished_ = true;
        return finishedCode_;
    }

    // "1 failed, 2 not written" of the counts: all but the boards done.
    std::string Losses() const {
        std::string losses;
        for (const char* result : {outcome::kFailed, outcome::kInterrupted, outcome::kNotWritten}) {
            if (const unsigned count = Count(result); count > 0) {
                losses += (losses.empty() ? "" : ", ") + std::to_string(count) + " " + result;
            }
        }
        return losses;
    }

    const CommandContext& context_;
    const FirmwareImage& image_;
    ProductionLog* log_;
    const RecordOrigin origin_;
    const Options boardOptions_;
    DeviceRunner runner_;
    PlugTracker tracker_;
    std::vector<HidInterface> pending_;
    std::list<Job> jobs_;
    std::mutex mutex_;            // a job's end, as its worker sets it
    std::timed_mutex loopMutex_; // the station's state: the loop's or the hard stop's
    std::map<std::string, unsigned> counts_; // by outcome
    std::vector<std::string> sharedSaid_;
    std::string shown_;
    Clock::time_point shownAt_{};
    int said_ = 0; // stops said
    bool finished_ = false;
    ExitCode finishedCode_ = EXIT_DONE;
    Clock::time_point firstTaken_{};
    Clock::time_point lastDone_{};
};

ExitCode Run(const CommandContext& context) {
    const Options& options = context.options;
    return WithImage(context, [&](const FirmwareImage& image) {
        // Shown even with --quiet: the operator checks it before the first board.
        Options shown = options;
        shown.quiet = false;
        ShowImage(shown, context.output, image);
        auto log = OpenProductionLog(options, context.output);
        if (!log) {
            return log.error();
        }
        const std::unique_ptr<HidBackend> backend = context.makeBackend(options);
        Station station{context, image, *backend, log->get()};
        const InterruptWatch watch{InterruptWatch::Patience::FinishBoards,
                                   {{}, [&station] { return station.HardStop(); }}};
        return station.Run();
    });
}

} // namespace

const CommandInfo& StationCommand() {
    static const CommandInfo command{
        "station",
        "Write every Corvale plugged in, as it comes, once per plug, until Ctrl-C",
        {{"FILE", "The image file (- reads it from standard input)", &Options::file}},
        {"--format", "--base", "--fill", "--jobs", "--enter-bootloader", "--wait", "--timeout",
         "--json", "--log", "--simulate"},
        Run,
        true};
    return command;
}

} // namespace corvale::cli
