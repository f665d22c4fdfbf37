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

ExitCode WriteCommand::Run(DeviceLink& link, CommandWindow& window) {
    const auto start = std::chrono::steady_clock::now();
    const TransferOutcome outcome = transfer_.WriteFirmware(link, window);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    window.FinishProgress();

    const ExitCode code = ExitCodeFor(outcome);
    nlohmann::json end{{"event", "end"},
                       {"command", "write"},
                       {"result", outcome == TransferOutcome::Completed ? "done" : "failed"},
                       {"exit code", static_cast<int>(code)},
                       {"seconds", elapsed.count()}};
    if (outcome == TransferOutcome::Completed) {
        window.Say(SummaryLine(transfer_.FileSize, transfer_.PageCount, elapsed.count()));
        end["bytes"] = transfer_.FileSize;
        end["pages"] = transfer_.PageCount;
    } else {
        end["error"] = Explain(outcome, link, window);
    }
    window.Emit(std::move(end));
    return code;
}

// Tells a failure in more words than the log, and gives them back for JSON.
std::string WriteCommand::Explain(TransferOutcome outcome, const DeviceLink& link,
                                  CommandWindow& window) const {
    switch (outcome) {
    case TransferOutcome::FileOpenError:
    case TransferOutcome::FileTooLong:
    case TransferOutcome::FileReadError: {
        const std::string detail = transfer_.FileName() + ": " + transfer_.FileErrorReason();
        if (window.Json()) {
            window.Emit({{"event", "file error"},
                         {"message", window.LastMessageBox()},
                         {"file", transfer_.FileName()},
                         {"reason", transfer_.FileErrorReason()}});
        } else {
            // The box's text is already out; name the file and the reason.
            window.Diagnose(detail);
        }
        return window.LastMessageBox() + " " + detail;
    }
    case TransferOutcome::PageRefused:
        return PageWriteErrorLine(transfer_.FailedPage(), transfer_.PageCount) +
               ": refused by the device";
    case TransferOutcome::ExchangeFailed: {
        const std::string reason = "page " + std::to_string(transfer_.FailedPage()) + ": " +
                                   Describe(link.LastFailure()) + " (timeout " +
                                   std::to_string(options_.timeout.count()) + " ms)";
        window.Diagnose("corvale-flash: " + reason);
        return reason;
    }
    case TransferOutcome::EndOfTransferFailed: {
        const std::string cause = Describe(link.LastFailure());
        window.Diagnose("corvale-flash: end of transfer: " + cause);
        return std::string(TEXT_END_OF_TRANSFER_ERROR) + " " + cause;
    }
    case TransferOutcome::Completed:
    case TransferOutcome::Cancelled:
        break;
    }
    return {};
}

} // namespace corvale::cli
