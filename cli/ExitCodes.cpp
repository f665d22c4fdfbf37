#include "cli/ExitCodes.h"

namespace corvale::cli {

ExitCode ExitCodeFor(TransferOutcome outcome) {
    switch (outcome) {
    case TransferOutcome::Completed:
        return EXIT_DONE;
    case TransferOutcome::Cancelled:
        // The command line always names a file, so there is nothing to cancel.
        return EXIT_SOFTWARE;
    case TransferOutcome::FileOpenError:
    case TransferOutcome::FileReadError:
        return EXIT_NO_INPUT;
    case TransferOutcome::FileTooLong:
        return EXIT_DATA;
    case TransferOutcome::PageRefused:
        return EXIT_PROTOCOL;
    case TransferOutcome::ExchangeFailed:
    case TransferOutcome::EndOfTransferFailed:
        return EXIT_IO;
    }
    return EXIT_SOFTWARE;
}

} // namespace corvale::cli
