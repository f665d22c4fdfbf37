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
#include "session/ThisMachine.h"

#include <csignal>
#include <optional>

namespace corvale::cli {

namespace {

class WriteToDevice final : public DeviceCommand {
public:
    WriteToDevice(const Options& options, const FirmwareImage& image, BusWatch& bus)
        : options_(options), image_(image), bus_(bus) {}

    ExitCode Run(BoardSession& board, CommandPresenter& presenter) override {
        if (options_.enterBootloader &&
            !board.RestartInBootloader(bus_,
                                       options_.wait.count() > 0 ? options_.wait
                                                                 : kComeBackWithinByDefault,
                                       [] { return !InterruptWatch::StopTransfers(); })) {
            return DeviceRunner::Conclude(presenter, board.Verdict());
        }
        const BoardVerdict& verdict = board.Write(image_);
        presenter.FinishProgress();
        const TransferResult& result = verdict.write->result;
        nlohmann::json end{{"seconds", verdict.write->seconds},
                           {"base", image_.Base},
                           {"length", image_.FileSize},
                           {"pages", result.pageCount}};
        if (verdict.Done()) {
            presenter.Log(
                FirmwareWrittenLine(image_.FileSize, result.pageCount, verdict.write->seconds));
            end["bytes"] = image_.FileSize;
        } else {
            // Where it stopped, for the production record and the scripts.
            end["page"] = result.pagesAccepted;
        }
        if (verdict.kind == BoardVerdict::Kind::TransferStopped) {
            presenter.Log("Transfer interrupted at page " + std::to_string(result.pagesAccepted) +
                          "/" + std::to_string(result.pageCount) + ".");
        }
        // A refusal, or a stop, is said in full by its log line already.
        const bool said = verdict.kind == BoardVerdict::Kind::TransferStopped ||
                          (result.outcome == TransferOutcome::PageFailed &&
                           result.pageResult == PageResult::Refused);
        return DeviceRunner::Conclude(presenter, verdict, std::move(end), said);
    }

private:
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
    // Built on the first call, so it can be asked for while other files' static objects are still
    // being initialised.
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
