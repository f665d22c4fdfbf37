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
#include "cli/ProductionLog.h"
#include "cli/SystemHints.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace corvale::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Without the system's device events, how often the bus is listed.
constexpr std::chrono::milliseconds kLookAgain{100};
// How often finished boards are looked for: their lines told, their slots
// given to boards waiting for one.
constexpr std::chrono::milliseconds kCollectEvery{20};
// With them, how often the bus is listed all the same: an event missed (a
// system that drops them when busy) costs a board this long at most.
constexpr std::chrono::seconds kListAnyway{2};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

class Station {
public:
    Station(const CommandContext& context, const FirmwareImage& image, HidBackend& backend,
            ProductionLog* log)
        : context_(context), image_(image), backend_(backend), log_(log),
          boardOptions_(BoardOptions(context.options)),
          runner_(boardOptions_, backend, context.output, false) {
        if (log != nullptr) {
            runner_.KeepRecords(*log, RecordOrigin{HostName(), context.options.file, &image});
        }
    }

    ~Station() {
        for (Job& job : jobs_) {
            job.worker.join();
        }
    }

    ExitCode Run() {
        const std::unique_ptr<HidChangeMonitor> monitor = backend_.NewChangeMonitor();
        bool look = true; // the boards already plugged in at the start
        Clock::time_point lastListing{};
        for (;;) {
            const bool stopping = InterruptWatch::Caught() != 0 || CannotTell();
            if (stopping && !stopSaid_) {
                Stop();
            }
            if ((look || Clock::now() - lastListing >= kListAnyway) && !stopping) {
                List();
                lastListing = Clock::now();
            }
            if (!stopping) {
                StartJobs();
            }
            Collect();
            if (stopping && jobs_.empty()) {
                break;
            }
            ShowStatus();
            if (monitor != nullptr) {
                look = monitor->WaitForChange(kCollectEvery);
            } else {
                std::this_thread::sleep_for(kCollectEvery);
                look = Clock::now() - lastListing >= kLookAgain;
            }
        }
        context_.output.ClearStatus();
        return Totals();
    }

private:
    struct Job {
        HidInterface board;
        std::thread worker;
        Clock::time_point taken;
        Clock::time_point finished{}; // set by the worker when done
        nlohmann::json end;
    };

    // Each board is shown as --all shows a device: its lines after its
    // path, the page lines left out (the station's line sums it up).
    static Options BoardOptions(const Options& options) {
        Options board = options;
        board.all = true;
        board.quiet = true;
        return board;
    }

    void List() {
        const auto listed = ListCorvaleDevices(backend_.Enumerator());
        if (!listed) {
            return; // a bus in the middle of a change: the next event lists it again
        }
        const auto now = Clock::now();
        for (const HidInterface& board : tracker_.Arrivals(*listed, now)) {
            pending_.push_back(board);
        }
        // A board pulled out before its turn came is no board to write.
        std::erase_if(pending_, [&](const HidInterface& board) {
            const bool there =
                std::any_of(listed->begin(), listed->end(),
                            [&](const HidInterface& b) { return b.path == board.path; });
            if (!there) {
                tracker_.Done(board, now);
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
            job.taken = Clock::now();
            if (firstTaken_ == Clock::time_point{}) {
                firstTaken_ = job.taken;
            }
            pending_.erase(pending_.begin());
            job.worker = std::thread([this, &job] {
                nlohmann::json end = runner_.RunOnBoard(job.board.path, [this] {
                    return MakeWriteToDevice(boardOptions_, image_, backend_);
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
            Tell(job->board, job->end,
                 std::chrono::duration<double>(job->finished - job->taken).count());
            jobs_.erase(job);
        }
    }

    // One line a board: which, how it ended, how long it took at the
    // station (its restart included, which the write's own seconds leave out).
    void Tell(const HidInterface& board, const nlohmann::json& end, double seconds) {
        const int code =
            end.is_object() ? end.value("exit code", int{EXIT_SOFTWARE}) : EXIT_SOFTWARE;
        const std::string error = end.is_object() ? end.value("error", std::string()) : "";
        if (code == EXIT_DONE) {
            ++passed_;
        } else {
            ++failed_;
            if (firstFailure_ == EXIT_DONE) {
                firstFailure_ = static_cast<ExitCode>(code);
            }
        }
        const std::string name = board.serial.empty() ? board.path : board.serial;
        CommandPresenter presenter{context_.output, context_.options, false};
        presenter.Log("Board " + name + (board.serial.empty() ? "" : " (" + board.path + ")") +
                      ": " + (code == EXIT_DONE ? "done" : "failed") + " in " + Seconds(seconds) +
                      (error.empty() ? "." : ": " + error + "."));
        nlohmann::json event{{"event", "board"},
                             {"serial", board.serial},
                             {"path", board.path},
                             {"result", code == EXIT_DONE ? "done" : "failed"},
                             {"exit code", code},
                             {"seconds", seconds}};
        // As every other end: an error only where there was one.
        if (!error.empty()) {
            event["error"] = error;
        }
        presenter.Emit(event);
    }

    // Boards through the station (passed or failed) a minute, from the
    // first board taken to the last one done: an idle station neither
    // slows it down nor, with its first board, makes it soar. A rate needs
    // two boards at least: none where fewer went through.
    std::optional<double> BoardsAMinute() const {
        const unsigned boards = passed_ + failed_;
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

    std::string Counts() const {
        return std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed" +
               RateText();
    }

    // The counts first, then what fits of the rest: a narrow terminal loses
    // words, never a count.
    void ShowStatus() {
        std::vector<std::string> parts{"Station: " + std::to_string(passed_) + " passed, " +
                                       std::to_string(failed_) + " failed"};
        parts.push_back(", " + std::to_string(jobs_.size()) + " in progress");
        if (!pending_.empty()) {
            parts.push_back(", " + std::to_string(pending_.size()) + " queued");
        }
        if (std::string rate = RateText(); !rate.empty()) {
            parts.push_back(std::move(rate));
        }
        parts.emplace_back(stopSaid_ ? "; stopping" : "; waiting for boards (Ctrl-C stops)");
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

    // How to stop the boards in progress too, in the words of what stopped
    // the station: a service's journal knows no Ctrl-C.
    static std::string StopAgain() {
        switch (InterruptWatch::Caught()) {
        case SIGINT:
            return " (Ctrl-C again stops them)";
        case SIGTERM:
            return " (a second SIGTERM stops them between two pages)";
        default:
            return "";
        }
    }

    void Stop() {
        stopSaid_ = true;
        context_.output.ClearStatus();
        const std::size_t working = jobs_.size();
        context_.output.Diagnostic(
            "corvale-flash: " + WhyStopped() + ": no new board is taken; " +
            (working == 0
                 ? std::string("no board is in progress")
                 : (working == 1 ? std::string("the board")
                                 : "the " + std::to_string(working) + " boards") +
                       " in progress " + (working == 1 ? "is" : "are") + " finished first" +
                       StopAgain()));
    }

    // Boards plugged in but never taken, once the station stopped: no
    // failure of theirs, but no success either.
    std::string Unwritten() const {
        const std::size_t left = pending_.size();
        return std::to_string(left) + (left == 1 ? " board" : " boards") +
               " plugged in and not written";
    }

    ExitCode Totals() {
        ExitCode code = firstFailure_;
        if (code == EXIT_DONE && CannotTell()) {
            code = EXIT_IO;
        }
        if (code == EXIT_DONE && !pending_.empty()) {
            code = InterruptWatch::InterruptedCode();
        }
        CommandPresenter presenter{context_.output, context_.options, false};
        presenter.Log("Station: " + Counts() + (pending_.empty() ? "" : ", " + Unwritten()) + ".");
        nlohmann::json end{{"passed", passed_},
                           {"failed", failed_},
                           {"not written", pending_.size()},
                           {"boards a minute", BoardsAMinute() ? nlohmann::json(*BoardsAMinute())
                                                               : nlohmann::json(nullptr)}};
        if (code != EXIT_DONE) {
            end["error"] = failed_ > 0 ? std::to_string(failed_) + " of " +
                                             std::to_string(passed_ + failed_) +
                                             " boards failed: each one's own line says why"
                           : code == EXIT_IO ? WhyStopped()
                                             : "stopped with " + Unwritten();
        }
        return presenter.End(code, std::move(end));
    }

    const CommandContext& context_;
    const FirmwareImage& image_;
    HidBackend& backend_;
    ProductionLog* log_;
    const Options boardOptions_;
    DeviceRunner runner_;
    PlugTracker tracker_;
    std::vector<HidInterface> pending_;
    std::list<Job> jobs_;
    std::mutex mutex_;
    unsigned passed_ = 0;
    unsigned failed_ = 0;
    ExitCode firstFailure_ = EXIT_DONE;
    std::vector<std::string> sharedSaid_;
    std::string shown_;
    Clock::time_point shownAt_{};
    bool stopSaid_ = false;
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
        const InterruptWatch watch{InterruptWatch::Patience::FinishBoards};
        Station station{context, image, *backend, log->get()};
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
