// SPDX-License-Identifier: MIT
#include "cli/ExitCodes.h"

namespace corvale::cli {

ExitCode ExitCodeFor(const TransferResult& result) {
    switch (result.outcome) {
    case TransferOutcome::Completed:
        return EXIT_DONE;
    case TransferOutcome::PageFailed:
        switch (result.pageResult) {
        case PageResult::Refused:
        case PageResult::AnsweredTwice:
            return EXIT_PROTOCOL; // the device broke the protocol
        case PageResult::WriteFailed:
        case PageResult::NoAnswer:
        case PageResult::ShortAnswer:
        case PageResult::DeviceGone:
        case PageResult::ReadFailed:
            return EXIT_IO;
        case PageResult::Accepted:
            break;
        }
        return EXIT_SOFTWARE;
    case TransferOutcome::EndOfTransferFailed:
        return EXIT_IO;
    case TransferOutcome::Interrupted:
        return EXIT_INTERRUPTED;
    }
    return EXIT_SOFTWARE;
}

ExitCode ExitCodeFor(const BoardVerdict& verdict) {
    using Kind = BoardVerdict::Kind;
    switch (verdict.kind) {
    case Kind::Done:
        return EXIT_DONE;
    case Kind::NotOpened:
        switch (verdict.notOpened.value_or(DiscoveryFailure::Kind::NotFound)) {
        case DiscoveryFailure::Kind::NotFound:
            return EXIT_UNAVAILABLE;
        case DiscoveryFailure::Kind::OpenFailed:
            return EXIT_NO_PERMISSION;
        case DiscoveryFailure::Kind::EnumerationFailed:
        case DiscoveryFailure::Kind::AllocationFailed:
            return EXIT_OS_ERROR;
        }
        break;
    case Kind::NotRecorded:
    case Kind::EnterNotSent:
        return EXIT_IO;
    case Kind::DidNotComeBack:
        return EXIT_UNAVAILABLE;
    case Kind::StoppedRestart:
    case Kind::TransferStopped:
        return EXIT_INTERRUPTED;
    case Kind::TransferFailed:
        return verdict.write ? ExitCodeFor(verdict.write->result) : EXIT_SOFTWARE;
    case Kind::Pending:
        break;
    }
    return EXIT_SOFTWARE;
}

ExitCode ExitCodeFor(ImageErrorKind kind) {
    switch (kind) {
    case ImageErrorKind::CannotOpen:
    case ImageErrorKind::NotRegularFile:
    case ImageErrorKind::ReadError:
        return EXIT_NO_INPUT;
    case ImageErrorKind::TooLong:
    case ImageErrorKind::LengthUnknown:
    case ImageErrorKind::Empty:
    case ImageErrorKind::Text:
    case ImageErrorKind::Malformed:
    case ImageErrorKind::CutShort:
    case ImageErrorKind::Misnamed:
        return EXIT_DATA;
    }
    return EXIT_SOFTWARE;
}

} // namespace corvale::cli
