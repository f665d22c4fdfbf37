// SPDX-License-Identifier: MIT
// `write FILE`: the file is loaded and checked once, before any device is
// looked for; then one whole transfer per device, and a summary.
#include "session/Write.h"

#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "cli/ImageLoading.h"
#include "cli/Interrupt.h"
#include "cli/SystemHints.h"
#include "messages/Messages.h"

#include <optional>

namespace corvale::cli {

namespace {

class WriteToDevice final : public DeviceCommand {
public:
    WriteToDevice(const Options& options, const FirmwareImage& image)
        : options_(options), image_(image) {}

    ExitCode Run(DeviceLink& link, CommandPresenter& presenter) override {
        const WriteOutcome outcome = WriteImage(
            link, image_, presenter,
            "with --timeout MS (now " + std::to_string(options_.timeout.count()) + " ms)");
        presenter.FinishProgress();
        const TransferResult& result = outcome.result;

        const bool interrupted = result.outcome == TransferOutcome::Interrupted;
        // The shell's own code for a program stopped by that signal: 130, 143.
        const ExitCode code = interrupted ? static_cast<ExitCode>(128 + InterruptWatch::Caught())
                                          : ExitCodeFor(result);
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
    const Options& options_;
    const FirmwareImage& image_;
};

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
            runner.KeepRecords(**log, RecordOrigin{HostName(), options.file, &image});
        }
        const DeviceCommandFactory makeCommand = [&options, &image] {
            return std::make_unique<WriteToDevice>(options, image);
        };
        // Ctrl-C stops a transfer between pages rather than in the middle of one.
        const InterruptWatch watch;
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
         "--quiet", "--json", "--log", "--simulate"},
        Run,
        true};
    return command;
}

} // namespace corvale::cli
