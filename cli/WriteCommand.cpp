#include "cli/WriteCommand.h"

#include "cli/Interrupt.h"
#include "image/Formats.h"
#include "messages/Messages.h"

#include <chrono>
#include <cstdio>

namespace corvale::cli {

namespace {

std::string Plural(std::uint32_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string SummaryLine(std::uint32_t bytes, std::uint32_t pages, double seconds) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    return "Firmware written: " + Plural(bytes, "byte") + " in " + Plural(pages, "page") + ", " +
           duration + " s.";
}

// Toolchain files are text or carry debug sections: far larger than the
// image made from them, but never this large.
constexpr std::size_t MAX_SOURCE_FILE = 64 * 1024 * 1024;

// What the window says of an image it cannot take ("Firmware file error."):
// told too of a malformed or empty one, which the window never sees.
const char* DataErrorBox() {
    return FileErrorBox(ImageErrorKind::TooLong).text;
}

struct LoadFailure {
    const char* message; // the window's box text
    std::string reason;
    ExitCode code;
};

std::optional<LoadFailure> Load(const Options& options, FirmwareImage& image, std::uint64_t& base) {
    base = 0;
    const auto fileError = [](const ImageError& error) {
        return LoadFailure{FileErrorBox(error.kind).text, error.reason, ExitCodeFor(error.kind)};
    };
    std::optional<ImageFormat> format = FormatNamed(options.format);
    if (format != ImageFormat::Raw) {
        const auto read = ReadWholeFile(options.file, MAX_SOURCE_FILE);
        if (const ImageError* error = std::get_if<ImageError>(&read)) {
            return fileError(*error);
        }
        const auto& bytes = std::get<std::vector<std::uint8_t>>(read);
        if (!format) {
            format = DetectFormat(bytes);
        }
        if (format != ImageFormat::Raw) {
            const Parsed parsed = *format == ImageFormat::IntelHex  ? ParseIntelHex(bytes)
                                  : *format == ImageFormat::SRecord ? ParseSRecord(bytes)
                                                                    : ParseElf(bytes);
            if (const FormatError* error = std::get_if<FormatError>(&parsed)) {
                return LoadFailure{DataErrorBox(), error->message, EXIT_DATA};
            }
            const auto laid = LayOut(std::get<std::vector<AddressedBytes>>(parsed), options.base,
                                     options.fill, MAX_IMAGE_SIZE);
            if (const FormatError* error = std::get_if<FormatError>(&laid)) {
                return LoadFailure{DataErrorBox(), error->message, EXIT_DATA};
            }
            const LaidOutImage& laidOut = std::get<LaidOutImage>(laid);
            image.Assign(laidOut.bytes);
            base = laidOut.base;
            return std::nullopt;
        }
    }
    if (const std::optional<ImageError> error = image.Load(options.file)) {
        return fileError(*error);
    }
    return std::nullopt;
}

} // namespace

std::optional<ExitCode> WriteCommand::LoadImage(const Options& options, Output& output,
                                                FirmwareImage& image, std::uint64_t& base) {
    std::optional<LoadFailure> failure = Load(options, image, base);
    if (!failure && image.FileSize == 0) {
        // The window sends an empty image as it stands; a script that does
        // so has almost always lost its build output, and must hear of it.
        failure = LoadFailure{DataErrorBox(), "the image is empty", EXIT_DATA};
    }
    if (!failure) {
        return std::nullopt;
    }

    CommandPresenter presenter{output, options, false};
    if (presenter.Json()) {
        presenter.Emit({{"event", "file error"},
                        {"message", failure->message},
                        {"file", options.file},
                        {"reason", failure->reason}});
    } else {
        presenter.Diagnose(failure->message);
        presenter.Diagnose(options.file + ": " + failure->reason);
    }
    presenter.Emit(
        {{"event", "end"},
         {"command", CommandName(options.command)},
         {"result", "failed"},
         {"exit code", static_cast<int>(failure->code)},
         {"error", std::string(failure->message) + " " + options.file + ": " + failure->reason}});
    return failure->code;
}

ExitCode WriteCommand::Convert(const Options& options, Output& output, const FirmwareImage& image,
                               std::uint64_t base) {
    CommandPresenter presenter{output, options, false};
    char baseText[24];
    std::snprintf(baseText, sizeof baseText, "0x%llX", static_cast<unsigned long long>(base));
    nlohmann::json end{{"event", "end"},       {"command", "convert"},
                       {"file", options.file}, {"output", options.output},
                       {"base", base},         {"length", image.FileSize}};
    if (const std::optional<std::string> failure = WriteWholeFile(options.output, image.Bytes())) {
        presenter.Diagnose("corvale-flash: cannot write " + options.output + ": " + *failure);
        end["result"] = "failed";
        end["exit code"] = static_cast<int>(EXIT_IO);
        end["error"] = *failure;
        presenter.Emit(std::move(end));
        return EXIT_IO;
    }
    presenter.Say("Converted " + options.file + ": " + Plural(image.FileSize, "byte") + " from " +
                  baseText + ", written to " + options.output + ".");
    end["result"] = "done";
    end["exit code"] = 0;
    presenter.Emit(std::move(end));
    return EXIT_DONE;
}

ExitCode WriteCommand::Run(DeviceLink& link, CommandPresenter& presenter) {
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
    end["base"] = base_;
    end["length"] = image_.FileSize;
    if (interrupted) {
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
    const std::uint32_t page = result.pagesAccepted;
    switch (result.outcome) {
    case TransferOutcome::PageFailed: {
        if (result.pageResult == PageResult::Refused) {
            return PageWriteErrorLine(page, result.pageCount) + ": refused by the device";
        }
        std::string reason = "page " + std::to_string(page) + ": " + Describe(result.pageResult);
        if (result.pageResult == PageResult::NoAnswer ||
            result.pageResult == PageResult::WriteFailed) {
            reason += " (timeout " + std::to_string(options_.timeout.count()) + " ms)";
        }
        presenter.Diagnose("corvale-flash: " + reason);
        return reason;
    }
    case TransferOutcome::EndOfTransferFailed: {
        const std::string cause = Describe(link.LastFailure());
        presenter.Diagnose("corvale-flash: end of transfer: " + cause);
        return std::string(TEXT_END_OF_TRANSFER_ERROR) + " " + cause;
    }
    case TransferOutcome::Interrupted:
    case TransferOutcome::Completed:
        break;
    }
    return {};
}

} // namespace corvale::cli
