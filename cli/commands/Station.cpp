// SPDX-License-Identifier: MIT
// `station FILE`: a flashing station (session/Station.h decides which
// board is taken when, how each ended, when it stops and what the run comes
// to). Here each board is written as `write --all` writes a device, and the
// station is shown: one line a board, a status line on a terminal, each
// stop in the words of the signal that came, and the totals.
#include "session/Station.h"

#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "cli/ImageLoading.h"
#include "cli/Interrupt.h"
#include "cli/ProductionRecord.h"
#include "cli/SystemHints.h"
#include "session/ThisMachine.h"

#include <csignal>
#include <cstdio>
#include <optional>

namespace corvale::cli {

namespace {

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string NameOf(const HidInterface& board) {
    return board.serial.empty() ? board.path : board.serial + " (" + board.path + ")";
}

// The end event a board's write told, as the station takes it.
BoardEnd EndOf(const nlohmann::json& event) {
    BoardEnd end;
    end.exitCode = EXIT_SOFTWARE; // an end never told is the program's fault
    if (!event.is_object()) {
        return end;
    }
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto field = event.find(key);
        return field != event.end() && field->is_number() ? std::optional(field->get<double>())
                                                          : std::nullopt;
    };
    end.outcome = OutcomeOfWord(event.value("result", std::string())).value_or(BoardOutcome::Failed);
    if (const auto code = event.find("exit_code"); code != event.end() && code->is_number_integer()) {
        end.exitCode = code->get<int>();
    }
    end.seconds = number("seconds");
    end.restartSeconds = number("restart_seconds");
    if (const auto error = event.find("error"); error != event.end() && error->is_string()) {
        end.error = error->get<std::string>();
    }
    return end;
}

// One board, written as `write --all` writes a device: its lines after its
// path, its events, its records.
class WriteOfBoard final : public BoardWork {
public:
    WriteOfBoard(const CommandContext& context, const Options& boardOptions,
                 const FirmwareImage& image, DeviceRunner& runner, const HidInterface& board)
        : boardOptions_(boardOptions), image_(image), runner_(runner), board_(board),
          presenter_(context.output, boardOptions, false) {
        // Its end names it as its line and its record do.
        presenter_.AddToEnd("serial", board.serial);
    }

    BoardEnd Run() override {
        return EndOf(runner_.RunOnBoard(presenter_, board_.path, [this] {
            return MakeWriteToDevice(boardOptions_, image_, runner_.Bus());
        }));
    }

    BoardEnd Interrupt() override {
        const nlohmann::json end = presenter_.Interrupt();
        if (end.is_null()) {
            BoardEnd interrupted;
            interrupted.outcome = BoardOutcome::Interrupted;
            interrupted.exitCode = InterruptWatch::InterruptedCode();
            return interrupted;
        }
        return EndOf(end);
    }

private:
    const Options& boardOptions_;
    const FirmwareImage& image_;
    DeviceRunner& runner_;
    const HidInterface board_;
    CommandPresenter presenter_;
};

// The station on a terminal, in a pipe or under --json.
class StationScreen final : public StationFrontEnd {
public:
    StationScreen(const CommandContext& context, const FirmwareImage& image, HidBackend& backend)
        : context_(context), image_(image), boardOptions_(BoardOptions(context.options)),
          runner_(boardOptions_, backend, context.output, false) {}

    DeviceRunner& Runner() { return runner_; }
    // The code the run ends with, once Finished.
    ExitCode Code() const { return code_; }

    int StopsAsked() override { return InterruptWatch::Count(); }
    std::optional<std::string> CannotShow() override { return context_.output.WriteFailure(); }

    std::unique_ptr<BoardWork> Take(const HidInterface& board) override {
        return std::make_unique<WriteOfBoard>(context_, boardOptions_, image_, runner_, board);
    }

    void SharedSerial(const std::string& serial) override {
        context_.output.Diagnostic("corvale-flash: several boards have the serial number " + serial +
                                   ": the station tells boards apart by it, so it writes one of "
                                   "them and the others only once it is gone");
    }

    void Stopping(const StationStop& stop) override {
        context_.output.ClearStatus();
        const std::size_t working = stop.inProgress;
        const bool one = working == 1;
        const std::string none = "no board is in progress";
        const std::string inProgress = Boards(working) + " in progress" + (one ? " is" : " are");
        std::string text;
        switch (stop.stage) {
        case 1:
            text = (stop.reason == StopReason::Asked ? std::string("interrupted") : stop.why) +
                   ": no new board is taken; " +
                   (working == 0 ? none
                                 : inProgress + " finished first" +
                                       (stop.reason == StopReason::Asked
                                            ? " (" + NextSignal(1) + " stops " +
                                                  (one ? "it" : "them") + " between two pages)"
                                            : ""));
            break;
        case 2:
            // As write says it: an answer under way is awaited to its end.
            text = "interrupted again: " +
                   (working == 0 ? none
                                 : inProgress + " stopped before " + (one ? "its" : "their") +
                                       " next page, an answer under way awaited up to --timeout "
                                       "(now " +
                                       std::to_string(context_.options.timeout.count()) +
                                       " ms); " + NextSignal(2) + " ends the station at once");
            break;
        default:
            text = "interrupted a third time: " +
                   (working == 0 ? none
                                 : inProgress + " told as interrupted where " +
                                       (one ? "it stands, its answer" : "they stand, their answers") +
                                       " not waited for");
            break;
        }
        context_.output.Diagnostic("corvale-flash: " + text);
    }

    // One line a board: which, how it ended, how long it took (its write's
    // seconds and its restart's, as its record has them).
    void BoardEnded(const BoardEnd& end) override {
        CommandPresenter presenter{context_.output, context_.options, false};
        const std::string result = OutcomeWord(end.outcome);
        if (!end.taken) {
            if (!end.logError.empty()) {
                context_.output.Diagnostic(
                    "corvale-flash: the production log could not be written: " + end.logError);
            }
            presenter.Log("Board " + NameOf(end.board) + ": " + result + ": " + end.error + ".");
            // It ran nothing: no exit code.
            presenter.Emit({{"event", "board"},
                            {"serial", end.board.serial},
                            {"path", end.board.path},
                            {"result", result},
                            {"exit_code", nullptr},
                            {"error", end.error}});
            return;
        }
        const double seconds = end.seconds.value_or(0);
        const std::string took =
            Seconds(seconds) +
            (end.restartSeconds ? ", after a restart of " + Seconds(*end.restartSeconds) : "");
        // "interrupted after 0.52 s, at page 3/9": the error's first word is the result's.
        const std::string said =
            end.outcome == BoardOutcome::Interrupted && end.error.starts_with("interrupted ")
                ? result + " after " + took + ", " + end.error.substr(12) + "."
                : result + " in " + took + (end.error.empty() ? "." : ": " + end.error + ".");
        presenter.Log("Board " + NameOf(end.board) + ": " + said);
        nlohmann::json event{{"event", "board"},
                             {"serial", end.board.serial},
                             {"path", end.board.path},
                             {"result", result},
                             {"exit_code", end.exitCode.value_or(EXIT_SOFTWARE)},
                             {"seconds", seconds}};
        if (end.restartSeconds) {
            event["restart_seconds"] = *end.restartSeconds;
        }
        // As every other end: an error only where there was one.
        if (!end.error.empty()) {
            event["error"] = end.error;
        }
        presenter.Emit(event);
    }

    // Done and failed first, then the boards at the station now, then the
    // other outcomes: a narrow terminal drops whole parts from the end,
    // and its name before a count.
    void Status(const StationStatus& status) override {
        std::vector<std::string> counts = CountParts(status.counts);
        std::vector<std::string> parts{counts.front()};
        const std::string named = "Station: " + parts.front();
        if (static_cast<int>(named.size()) < context_.output.StatusWidth()) {
            parts.front() = named;
        }
        parts.push_back(", " + std::to_string(status.inProgress) + " in progress");
        if (status.queued > 0) {
            parts.push_back(", " + std::to_string(status.queued) + " queued");
        }
        parts.insert(parts.end(), counts.begin() + 1, counts.end());
        if (std::string rate = RateText(status.boardsAMinute); !rate.empty()) {
            parts.push_back(std::move(rate));
        }
        parts.emplace_back(status.stopping ? "; stopping" : "; waiting for boards (Ctrl-C stops)");
        context_.output.Status(parts);
    }

    // The station's exit: 74 when it stopped itself (its record or its
    // screen gone); else 0 when every board it wrote is done, and the
    // stop's own code (130, 143) when one is not: failed, interrupted or
    // not written. A board's own code is in its line and its record.
    void Finished(const StationTotals& totals) override {
        context_.output.ClearStatus();
        ExitCode code = EXIT_DONE;
        switch (totals.verdict) {
        case StationTotals::Verdict::AllDone:
            break;
        case StationTotals::Verdict::Losses:
            code = InterruptWatch::InterruptedCode();
            break;
        case StationTotals::Verdict::StoppedItself:
            code = EXIT_IO;
            break;
        }
        std::string counts;
        for (const std::string& part : CountParts(totals.counts)) {
            counts += part;
        }
        CommandPresenter presenter{context_.output, context_.options, false};
        presenter.Log("Station: " + counts + RateText(totals.boardsAMinute) + ".");
        const StationCounts& c = totals.counts;
        nlohmann::json end{{"done", c.Of(BoardOutcome::Done)},
                           {"failed", c.Of(BoardOutcome::Failed)},
                           {"interrupted", c.Of(BoardOutcome::Interrupted)},
                           {"not_written", c.Of(BoardOutcome::NotWritten)},
                           {"gone_before_its_turn", c.Of(BoardOutcome::GoneBeforeItsTurn)},
                           {"boards_a_minute", totals.boardsAMinute
                                                   ? nlohmann::json(*totals.boardsAMinute)
                                                   : nlohmann::json(nullptr)}};
        if (code != EXIT_DONE) {
            end["error"] = code == EXIT_IO ? totals.why
                                           : "stopped with boards not done: " + Losses(c) +
                                                 "; each board's own line says why";
        }
        code_ = presenter.End(code, std::move(end));
    }

private:
    // Each board is shown as --all shows a device: its lines after its
    // path, the page lines left out (the station's line sums it up).
    static Options BoardOptions(const Options& options) {
        Options board = options;
        board.all = true;
        board.quiet = true;
        return board;
    }

    // ", 12.4 boards a minute", or nothing before there is a rate.
    static std::string RateText(const std::optional<double>& rate) {
        if (!rate) {
            return "";
        }
        char text[48];
        std::snprintf(text, sizeof text, ", %.1f boards a minute", *rate);
        return text;
    }

    // "3 done, 1 failed", then each other outcome that came about.
    static std::vector<std::string> CountParts(const StationCounts& counts) {
        std::vector<std::string> parts{std::to_string(counts.Of(BoardOutcome::Done)) + " done, " +
                                       std::to_string(counts.Of(BoardOutcome::Failed)) + " failed"};
        for (const BoardOutcome outcome : {BoardOutcome::Interrupted, BoardOutcome::NotWritten,
                                           BoardOutcome::GoneBeforeItsTurn}) {
            if (const unsigned count = counts.Of(outcome); count > 0) {
                parts.push_back(", " + std::to_string(count) + " " + OutcomeWord(outcome));
            }
        }
        return parts;
    }

    // "1 failed, 2 not written" of the counts: all but the boards done.
    static std::string Losses(const StationCounts& counts) {
        std::string losses;
        for (const BoardOutcome outcome :
             {BoardOutcome::Failed, BoardOutcome::Interrupted, BoardOutcome::NotWritten}) {
            if (const unsigned count = counts.Of(outcome); count > 0) {
                losses += (losses.empty() ? "" : ", ") + std::to_string(count) + " " +
                          OutcomeWord(outcome);
            }
        }
        return losses;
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

    const CommandContext& context_;
    const FirmwareImage& image_;
    const Options boardOptions_;
    DeviceRunner runner_;
    ExitCode code_ = EXIT_SOFTWARE;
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
        StationScreen screen{context, image, *backend};
        const RecordOrigin origin{HostName(), RunName(), options.file, &image};
        if (*log) {
            screen.Runner().KeepRecords(**log, origin);
        }
        Station station{StationSettings{options.jobs, log->get(), origin}, screen.Runner().Bus(),
                        screen};
        const InterruptWatch watch{InterruptWatch::Patience::FinishBoards,
                                   {{}, [&station, &screen] {
                                        return station.HardStop() ? screen.Code()
                                                                  : InterruptWatch::InterruptedCode();
                                    }}};
        station.Run();
        return screen.Code();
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
