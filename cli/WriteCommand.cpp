#include "cli/WriteCommand.h"

#include <chrono>
#include <cstdio>

namespace corvale::cli {

namespace {

std::string SummaryLine(std::uint32_t bytes, std::uint32_t pages, double seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "Firmware written: %u bytes in %u pages, %.2f s.", bytes,
                  pages, seconds);
    return text;
}

} // namespace

ExitCode WriteCommand::Run(DeviceLink& link, ConsoleWindow& window) {
    const auto start = std::chrono::steady_clock::now();
    const TransferOutcome outcome = transfer_.WriteFirmware(link, window);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    window.FinishProgress();

    if (outcome == TransferOutcome::Completed) {
        window.AppendLog(SummaryLine(transfer_.FileSize, transfer_.PageCount, elapsed.count()));
    } else {
        Explain(outcome, link, window);
    }
    return ExitCodeFor(outcome);
}

void WriteCommand::Explain(TransferOutcome outcome, const DeviceLink& link,
                           ConsoleWindow& window) const {
    switch (outcome) {
    case TransferOutcome::FileOpenError:
    case TransferOutcome::FileTooLong:
    case TransferOutcome::FileReadError:
        // The box's text is already out; name the file and the reason.
        window.Diagnose(transfer_.FileName() + ": " + transfer_.FileErrorReason());
        break;
    case TransferOutcome::ExchangeFailed:
        window.Diagnose("corvale-flash: page " + std::to_string(transfer_.FailedPage()) + ": " +
                        Describe(link.LastFailure()) + " (timeout " +
                        std::to_string(options_.timeout.count()) + " ms)");
        break;
    case TransferOutcome::EndOfTransferFailed:
        window.Diagnose(std::string("corvale-flash: end of transfer: ") +
                        Describe(link.LastFailure()));
        break;
    case TransferOutcome::PageRefused:
    case TransferOutcome::Completed:
    case TransferOutcome::Cancelled:
        break; // the log line says it all
    }
}

} // namespace corvale::cli
