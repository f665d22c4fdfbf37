// SPDX-License-Identifier: MIT
// `write FILE`: the file is loaded and checked once, before any device is
// looked for; then one whole transfer per device, and a summary.
#include "session/Write.h"

#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "cli/ImageLoading.h"
#include "cli/Interrupt.h"
#include "cli/ProductionRecord.h"
#include "cli/SystemHints.h"
#include "messages/Messages.h"
#include "session/Restart.h"
#include "session/ThisMachine.h"

#include <csignal>
#include <optional>

namespace corvale::cli {

namespace {

class WriteToDevice final : public DeviceCommand {
public:
    WriteToDevice(const Options& options, const FirmwareImage& image, BusWatch& bus)
        : options_(options), image_(image), bus_(bus) {}

    ExitCode Run(HidLink& link, CommandPresenter& presenter) override {
        if (options_.enterBootloader) {
            const auto began = std::chrono::steady_clock::now();
            if (const std::optional<ExitCode> failed = Restart(link, presenter)) {
                return *failed;
            }
            // Apart from the write's own seconds, which its written line gives.
            presenter.AddToEnd("restart_seconds",
                               std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                             began)
                                   .count());
        }
        const WriteOutcome outcome = WriteImage(
            link, image_, presenter,
            "with --timeout MS (now " + std::to_string(options_.timeout.count()) + " ms)",
            options_.enterBootloader ? "" : "write it with --enter-bootloader");
        presenter.FinishProgress();
        const TransferResult& result = outcome.result;

        const bool interrupted = result.outcome == TransferOutcome::Interrupted;
        const ExitCode code = interrupted ? InterruptWatch::InterruptedCode() : ExitCodeFor(result);
        nlohmann::json end{
            {"seconds", outcome.seconds}, {"base", image_.Base}, {"length", image_.FileSize}};
        switch (result.outcome) {
        case TransferOutcome::Interrupted:
            presenter.Log("Transfer interrupted at page " + std::to_string(result.pagesAccepted) +
                          "/" + std::to_string(result.pageCount) + ".");
            presenter.Hint(outcome.explanation.hint);
            end["page"] = result.pagesAccepted;
            end["pages"] = result.pageCount;
            end["error"] = outcome.explanation.error;
            break;
        case TransferOutcome::Completed:
            presenter.Log(FirmwareWrittenLine(image_.FileSize, result.pageCount, outcome.seconds));
            end["bytes"] = image_.FileSize;
            end["pages"] = result.pageCount;
            break;
        case TransferOutcome::PageFailed:
        case TransferOutcome::EndOfTransferFailed:
            // A refusal is said in full by its log line already.
            if (result.outcome == TransferOutcome::EndOfTransferFailed ||
                result.pageResult != PageResult::Refused) {
                presenter.Diagnose("corvale-flash: " + outcome.explanation.error);
            }
            presenter.Hint(outcome.explanation.hint);
            end["error"] = outcome.explanation.error;
            // Where it stopped, for the production record and the scripts.
            end["page"] = result.pagesAccepted;
            end["pages"] = result.pageCount;
            break;
        }
        return presenter.End(code, std::move(end));
    }

private:
    // --enter-bootloader: the board restarted in its bootloader (or found
    // there already), or the exit code of why not.
    std::optional<ExitCode> Restart(HidLink& link, CommandPresenter& presenter) {
        const std::optional<HidInterface> board =
            FindInterface(bus_.Enumerator(), presenter.DevicePath());
        const auto comeBackWithin =
            options_.wait.count() > 0 ? options_.wait : kComeBackWithinByDefault;
        const corvale::Restart restart = RestartInBootloader(
            bus_, link, board.value_or(HidInterface{kCorvaleIds, presenter.DevicePath(), {}}),
            comeBackWithin, [] { return !InterruptWatch::StopTransfers(); });
        switch (restart.way) {
        case corvale::Restart::Way::Restarted:
            presenter.SetDevicePath(restart.path);
            presenter.Log("Corvale restarted in its bootloader.");
            presenter.Emit({{"event", "bootloader"}, {"restarted", true}});
            presenter.AddToEnd("restarted", true);
            return std::nullopt;
        case corvale::Restart::Way::AlreadyThere:
            presenter.Log("Corvale stayed: taken as in its bootloader already.");
            presenter.Emit({{"event", "bootloader"}, {"restarted", false}});
            presenter.AddToEnd("restarted", false);
            return std::nullopt;
        case corvale::Restart::Way::NotSent:
            presenter.Diagnose("corvale-flash: " + restart.explanation.error);
            presenter.Hint(restart.explanation.hint);
            return presenter.End(EXIT_IO, {{"error", restart.explanation.error}});
        case corvale::Restart::Way::DidNotComeBack:
            presenter.Diagnose("corvale-flash: " + restart.explanation.error);
            presenter.Hint("unless it was unplugged: give it longer with --wait SECONDS; a "
                           "bootloader that has a serial number of its own is not known as the "
                           "same board");
            return presenter.End(EXIT_UNAVAILABLE, {{"error", restart.explanation.error}});
        case corvale::Restart::Way::Stopped:
            break;
        }
        const ExitCode code = InterruptWatch::InterruptedCode();
        const std::string error = "interrupted while the device restarted in its bootloader";
        presenter.Diagnose("corvale-flash: " + error);
        presenter.Hint("nothing was written: the device holds what it held");
        return presenter.End(code, {{"error", error}});
    }

    // How long a board's bootloader may take to come back, without --wait.
    static constexpr std::chrono::milliseconds kComeBackWithinByDefault{10'000};

    const Options& options_;
    const FirmwareImage& image_;
    BusWatch& bus_;
};

} // namespace

std::unique_ptr<DeviceCommand> MakeWriteToDevice(const Options& options, const FirmwareImage& image,
                                                 BusWatch& bus) {
    return std::make_unique<WriteToDevice>(options, image, bus);
}

namespace {

ExitCode Run(const CommandContext& context) {
    const Options& options = context.options;
    return WithImage(context, [&](const FirmwareImage& image) {
        ShowImage(options, context.output, image);
        // Opened before any board is touched: a line must not flash boards
        // it cannot account for.
        auto log = OpenProductionLog(options, context.output);
        if (!log) {
            return log.error();
        }
        const std::unique_ptr<HidBackend> backend = context.makeBackend(options);
        // A live bar makes sense for one transfer at a time only.
        DeviceRunner runner{options, *backend, context.output,
                            context.console.errIsTerminal && !options.all};
        if (*log) {
            runner.KeepRecords(**log, RecordOrigin{HostName(), RunName(), options.file, &image});
        }
        const DeviceCommandFactory makeCommand = [&options, &image, &runner] {
            return MakeWriteToDevice(options, image, runner.Bus());
        };
        // Ctrl-C stops a transfer between pages rather than in the middle of
        // one; a second tells where each stood and ends the program.
        const InterruptWatch watch{
            InterruptWatch::Patience::StopTransfers,
            {[&context, &options](int count) {
                 if (count == 1) {
                     context.output.Diagnostic(
                         "corvale-flash: interrupted: no further page is sent; the exchange under "
                         "way ends first (an answer is awaited up to --timeout, now " +
                         std::to_string(options.timeout.count()) + " ms); " +
                         (InterruptWatch::Caught() == SIGTERM ? "a second SIGTERM"
                                                              : "Ctrl-C again") +
                         " stops at once");
                 }
             },
             [&context, &options] {
                 CommandPresenter::InterruptAll();
                 const ExitCode code = InterruptWatch::InterruptedCode();
                 if (options.all) {
                     // The whole run's end, after every device's own.
                     CommandPresenter run{context.output, options, false};
                     run.End(code, {{"error", "interrupted: each device's own end event says "
                                              "where it stood"}});
                 }
                 return code;
             }}};
        return options.all ? runner.RunOnAll(makeCommand) : runner.RunOnFirst(makeCommand);
    });
}

} // namespace

const CommandInfo& WriteCommand() {
    static const CommandInfo command{
        "write",
        "Write a firmware image (raw, Intel HEX, S-records or ELF; 1 to 49152 bytes)",
        {{"FILE", "The image file (- reads it from standard input)", &Options::file}},
        {"--format", "--base", "--fill", "--device", "--serial", "--all", "--wait", "--timeout",
         "--enter-bootloader", "--quiet", "--json", "--log", "--simulate"},
        Run,
        true};
    return command;
}

} // namespace corvale::cli
