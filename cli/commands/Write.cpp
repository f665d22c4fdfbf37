// SPDX-License-Identifier: MIT
// `write FILE`: the file is loaded and checked once, before any device is
// looked for; then one whole transfer per device, and a summary.
#include "cli/Command.h"
#include "cli/DeviceCommand.h"
#include "cli/DeviceRunner.h"
#include "cli/ImageLoading.h"
#include "cli/Interrupt.h"
#include "messages/Messages.h"

#include <chrono>
#include <optional>

namespace corvale::cli {

namespace {

class WriteToDevice final : public DeviceCommand {
public:
    WriteToDevice(const Options& options, const FirmwareImage& image)
        : options_(options), image_(image) {}

    ExitCode Run(DeviceLink& link, CommandPresenter& presenter) override {
        const auto start = std::chrono::steady_clock::now();
        const TransferResult result = SendFirmware(link, image_.Bytes(), presenter);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        presenter.FinishProgress();

        const bool interrupted = result.outcome == TransferOutcome::Interrupted;
        // The shell's own code for a program stopped by that signal: 130, 143.
        const ExitCode code = interrupted ? static_cast<ExitCode>(128 + InterruptWatch::Caught())
                                          : ExitCodeFor(result);
        nlohmann::json end{
            {"seconds", elapsed.count()}, {"base", image_.Base}, {"length", image_.FileSize}};
        switch (result.outcome) {
        case TransferOutcome::Interrupted:
            presenter.Log("Transfer interrupted at page " + std::to_string(result.pagesAccepted) +
                          "/" + std::to_string(result.pageCount) + ".");
            end["page"] = result.pagesAccepted;
            end["pages"] = result.pageCount;
            break;
        case TransferOutcome::Completed:
            presenter.Log(FirmwareWrittenLine(image_.FileSize, result.pageCount, elapsed.count()));
            end["bytes"] = image_.FileSize;
            end["pages"] = result.pageCount;
            break;
        case TransferOutcome::PageFailed:
        case TransferOutcome::EndOfTransferFailed:
            end["error"] = Explain(result, presenter);
            break;
        }
        presenter.End(code, std::move(end));
        return code;
    }

private:
    // Tells a failure in more words than the log, with what to try, and
    // gives the words back for JSON.
    std::string Explain(const TransferResult& result, CommandPresenter& presenter) const {
        const std::uint32_t page = result.pagesAccepted;
        if (result.outcome == TransferOutcome::EndOfTransferFailed) {
            const std::string cause =
                Describe(result.endFailure.value_or(LinkFailure::SystemError));
            presenter.Diagnose("corvale-flash: end of transfer: " + cause);
            presenter.Hint("every page was accepted, but the device was not told the image is "
                           "complete: write it again");
            return std::string(kTextEndOfTransferError) + " " + cause;
        }
        if (result.pageResult == PageResult::Refused) {
            presenter.Hint(AfterStopHint(page));
            return PageWriteErrorLine(page, result.pageCount) + ": refused by the device";
        }
        std::string reason = "page " + std::to_string(page) + ": " + Describe(result.pageResult);
        const std::string timeout = std::to_string(options_.timeout.count()) + " ms";
        if (result.pageResult == PageResult::NoAnswer ||
            result.pageResult == PageResult::WriteFailed) {
            reason += " (timeout " + timeout + ")";
        }
        presenter.Diagnose("corvale-flash: " + reason);
        switch (result.pageResult) {
        case PageResult::NoAnswer:
            // A flash erase can take longer than the default wait.
            presenter.Hint(AfterStopHint(page) + ", or give it more time with --timeout MS (now " +
                           timeout + ")");
            break;
        case PageResult::DeviceGone:
            presenter.Hint(AfterStopHint(page, "connect it again, in its bootloader, and write the "
                                               "image again"));
            break;
        case PageResult::AnsweredTwice:
            presenter.Hint(AnsweredTwiceHint());
            break;
        default:
            presenter.Hint(AfterStopHint(page));
            break;
        }
        return reason;
    }

    const Options& options_;
    const FirmwareImage& image_;
};

ExitCode Run(const CommandContext& context) {
    const Options& options = context.options;
    return WithImage(options, context.output, [&](const FirmwareImage& image) {
        ShowImage(options, context.output, image);
        const std::unique_ptr<HidBackend> backend = context.makeBackend(options);
        // A live bar makes sense for one transfer at a time only.
        DeviceRunner runner{options, *backend, context.output,
                            context.console.errIsTerminal && !options.all};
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
        {{"FILE", "The image file", &Options::file}},
        {"--format", "--base", "--fill", "--device", "--serial", "--all", "--wait", "--timeout",
         "--quiet", "--json", "--simulate"},
        Run};
    return command;
}

} // namespace corvale::cli
