/*
 * Writes an already loaded firmware image out as raw bytes, to a file or to standard output.
 * CheckConvertTarget judges the target from the options and the console alone and gives an exit
 * code only when it refuses; RunConvert then takes the decoded image and reports through a
 * CommandPresenter, in words and as an "end" event. The target decides where the words go, since
 * the summary must not end up among the image's bytes.
 */
#include "cli/ConvertCommand.h"

#include "cli/CommandPresenter.h"
#include "cli/ImageLoading.h"
#include "cli/SystemHints.h"
#include "image/Files.h"

#include <filesystem>
#include <system_error>

namespace corvale::cli {

namespace {

constexpr const char* kStandardOutput = "-";

} // namespace

std::optional<ExitCode> CheckConvertTarget(const Options& options, Output& output,
                                           const Console& console) {
    std::string problem;
    if (options.output == kStandardOutput) {
        if (console.outIsTerminal) {
            problem = "convert: standard output is a terminal; redirect it to a file or a pipe, "
                      "or name OUT";
        } else if (options.json) {
            problem = "convert: with --json, standard output carries the events; name OUT";
        }
    } else {
        // The error_code overload gives false instead of throwing, so an OUT that does not exist
        // yet passes. It compares the files and not the spelling: "a.bin" and "./a.bin" are caught
        // as one.
        std::error_code error;
        if (std::filesystem::equivalent(PathFromUtf8(options.file), PathFromUtf8(options.output),
                                        error)) {
            problem = "convert: " + options.output + " is the file being converted; name another";
        }
    }
    if (problem.empty()) {
        return std::nullopt;
    }
    output.Diagnostic("corvale-flash: " + problem);
    output.Diagnostic("Run with --help for more information.");
    return EXIT_USAGE;
}

ExitCode RunConvert(const Options& options, Output& output, const FirmwareImage& image) {
    CommandPresenter presenter{output, options, false};
    // Filled in before the write, so that a failed and a finished conversion report the same
    // fields and differ only in what is added below.
    nlohmann::json end{{"event", "end"},       {"command", "convert"},
                       {"file", options.file}, {"output", options.output},
                       {"base", image.Base},   {"length", image.FileSize}};
    const bool toStandardOutput = options.output == kStandardOutput;
    std::string summary = "Converted " + options.file + ": " + Plural(image.FileSize, "byte") +
                          " from " + HexNumber(image.Base) + ", written to ";
    if (toStandardOutput) {
        // Must come before the first image byte: where text mode translates line ends, a 0x0A in
        // the image would go out as two bytes.
        UseBinaryStandardOutput();
        output.Bytes(image.Bytes());
        // stdout carries the image: anything else goes to stderr. A failed
        // write is told, with exit 74, after the command.
        if (!output.WriteFailure()) {
            presenter.Diagnose(summary + "standard output.");
        }
        // No end event here: this path relies on CheckConvertTarget having refused "-" together
        // with --json.
        return EXIT_DONE;
    }
    if (const std::optional<std::string> failure = WriteWholeFile(options.output, image.Bytes())) {
        presenter.Diagnose("corvale-flash: cannot write " + options.output + ": " + *failure);
        end["result"] = "failed";
        end["exit code"] = static_cast<int>(EXIT_IO);
        end["error"] = *failure;
        presenter.Emit(std::move(end));
        return EXIT_IO;
    }
    // /dev/stdout and its kin may be where the image went: the summary
    // then keeps out of it.
    if (IsSystemName(options.output)) {
        presenter.Diagnose(summary + options.output + ".");
    } else {
        presenter.Say(summary + options.output + ".");
    }
    end["result"] = "done";
    end["exit code"] = 0;
    presenter.Emit(std::move(end));
    return EXIT_DONE;
}

} // namespace corvale::cli
