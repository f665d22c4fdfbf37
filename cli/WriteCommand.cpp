/*
 * Sends the loaded image over one device link and reports how that ended. Run times SendFirmware,
 * maps its result to an exit code, and builds one JSON end event while telling the outcome in
 * words. Interrupted and completed transfers are told by Run itself; other outcomes go to Explain,
 * whose returned text becomes the event's error.
 */
#include "cli/WriteCommand.h"

#include "cli/ImageLoading.h"
#include "cli/Interrupt.h"
#include "messages/Messages.h"

#include <chrono>
#include <cstdio>

namespace corvale::cli {

namespace {

std::string SummaryLine(std::uint32_t bytes, std::uint32_t pages, double seconds) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    return "Firmware written: " + Plural(bytes, "byte") + " in " + Plural(pages, "page") + ", " +
           duration + " s.";
}

} // namespace

ExitCode WriteCommand::Run(DeviceLink& link, CommandPresenter& presenter) {
    // A steady clock, so setting the system time during a transfer can't distort the seconds.
    const auto start = std::chrono::steady_clock::now();
    const TransferResult result = SendFirmware(link, image_.Bytes(), presenter);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    presenter.FinishProgress();

    const bool completed = result.outcome == TransferOutcome::Completed;
    const bool interrupted = result.outcome == TransferOutcome::Interrupted;
    // The shell's own code for a program stopped by that signal: 130, 143.
    const ExitCode code =
        interrupted ? static_cast<ExitCode>(128 + InterruptWatch::Caught()) : ExitCodeFor(result);
    nlohmann::json end{{"event", "end"},
                       {"command", "write"},
                       {"result", completed     ? "done"
                                  : interrupted ? "interrupted"
                                                : "failed"},
                       {"exit code", static_cast<int>(code)},
                       {"seconds", elapsed.count()}};
    end["base"] = image_.Base;
    end["length"] = image_.FileSize;
    if (interrupted) {
        // With 12 of 40 pages accepted the line says page 12/40, and the event carries page 12 and
        // pages 40.
        presenter.Say("Transfer interrupted at page " + std::to_string(result.pagesAccepted) + "/" +
                      std::to_string(result.pageCount) + ".");
        end["page"] = result.pagesAccepted;
        end["pages"] = result.pageCount;
    } else if (completed) {
        presenter.Say(SummaryLine(image_.FileSize, result.pageCount, elapsed.count()));
        end["bytes"] = image_.FileSize;
        end["pages"] = result.pageCount;
    } else {
        end["error"] = Explain(result, link, presenter);
    }
    presenter.Emit(std::move(end));
    return code;
}

// Tells a failure in more words than the log, and gives them back for JSON.
std::string WriteCommand::Explain(const TransferResult& result, const DeviceLink& link,
                                  CommandPresenter& presenter) const {
    // The count of accepted pages doubles as the failing page's number: after 5 accepted pages the
    // text names page 5.
    const std::uint32_t page = result.pagesAccepted;
    switch (result.outcome) {
    case TransferOutcome::PageFailed: {
        if (result.pageResult == PageResult::Refused) {
            // Returns without Diagnose, unlike the cases below, so from here the text reaches only
            // the end event.
            return PageWriteErrorLine(page, result.pageCount) + ": refused by the device";
        }
        std::string reason = "page " + std::to_string(page) + ": " + Describe(result.pageResult);
        // Only these two results get the timeout added, as in (timeout 500 ms).
        if (result.pageResult == PageResult::NoAnswer ||
            result.pageResult == PageResult::WriteFailed) {
            reason += " (timeout " + std::to_string(options_.timeout.count()) + " ms)";
        }
        presenter.Diagnose("corvale-flash: " + reason);
        return reason;
    }
    case TransferOutcome::EndOfTransferFailed: {
        // The cause is read from the link, not from the result.
        const std::string cause = Describe(link.LastFailure());
        presenter.Diagnose("corvale-flash: end of transfer: " + cause);
        return std::string(kTextEndOfTransferError) + " " + cause;
    }
    // Run handles these two itself and never calls Explain for them.
    case TransferOutcome::Interrupted:
    case TransferOutcome::Completed:
        break;
    }
    return {};
}

} // namespace corvale::cli
