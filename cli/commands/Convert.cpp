// SPDX-License-Identifier: MIT
// `convert IN OUT`: the raw image that `write IN` would send, into OUT (or
// standard output for "-"), without any device.
#include "cli/Command.h"
#include "cli/CommandPresenter.h"
#include "cli/ImageLoading.h"
#include "cli/SystemHints.h"
#include "image/Files.h"
#include "messages/Messages.h"

#include <filesystem>
#include <system_error>

namespace corvale::cli {

namespace {

constexpr const char* kStandardOutput = "-";

// What makes OUT unusable before IN is read: standard output that is a
// terminal or carries JSON, or OUT that is IN itself (exit 64).
Expected<void, ExitCode> CheckTarget(const Options& options, Output& output,
                                     const Console& console) {
    std::string problem;
    if (options.json && options.output != kStandardOutput && IsStandardOutput(options.output)) {
        // /dev/stdout and its kin: the image would be mixed into the events.
        problem = "convert: with --json, standard output carries the events; " + options.output +
                  " is standard output; name another OUT";
    } else if (options.output == kStandardOutput) {
        if (console.outIsTerminal) {
            problem = "convert: standard output is a terminal; redirect it to a file or a pipe, "
                      "or name OUT";
        } else if (options.json) {
            problem = "convert: with --json, standard output carries the events; name OUT";
        }
    } else {
        std::error_code error;
        if (std::filesystem::equivalent(PathFromUtf8(options.file), PathFromUtf8(options.output),
                                        error)) {
            problem = "convert: " + options.output + " is the file being converted; name another";
        }
    }
    if (problem.empty()) {
        return {};
    }
    output.Diagnostic("corvale-flash: " + problem);
    output.Diagnostic("Run with --help for more information.");
    return Unexpected{EXIT_USAGE};
}

// Writes the loaded image. OUT is replaced whole or not at all.
ExitCode Write(const Options& options, Output& output, const FirmwareImage& image) {
    CommandPresenter presenter{output, options, false};
    nlohmann::json end{{"file", options.file},
                       {"output", options.output},
                       {"base", image.Base},
                       {"length", image.FileSize}};
    const bool toStandardOutput = options.output == kStandardOutput;
    std::string summary = "Converted " + options.file + ": " + Plural(image.FileSize, "byte") +
                          " from " + HexAddress(image.Base) + ", written to ";
    if (toStandardOutput) {
        UseBinaryStandardOutput();
        output.Bytes(image.Bytes());
        // stdout carries the image: anything else goes to stderr. A failed
        // write is told, with exit 74, after the command.
        if (!output.WriteFailure()) {
            presenter.Diagnose(summary + "standard output.");
        }
        return EXIT_DONE;
    }
    if (const Expected<void, std::string> written = WriteWholeFile(options.output, image.Bytes());
        !written) {
        presenter.Diagnose("corvale-flash: cannot write " + options.output + ": " +
                           written.error());
        end["error"] = written.error();
        presenter.End(EXIT_IO, std::move(end));
        return EXIT_IO;
    }
    // /dev/stdout and its kin may be where the image went: the summary
    // then keeps out of it.
    if (IsSystemName(options.output)) {
        presenter.Diagnose(summary + options.output + ".");
    } else {
        presenter.Log(summary + options.output + ".");
    }
    presenter.End(EXIT_DONE, std::move(end));
    return EXIT_DONE;
}

ExitCode Run(const CommandContext& context) {
    if (auto usable = CheckTarget(context.options, context.output, context.console); !usable) {
        return usable.error();
    }
    return WithImage(context, [&](const FirmwareImage& image) {
        return Write(context.options, context.output, image);
    });
}

} // namespace

const CommandInfo& ConvertCommand() {
    static const CommandInfo command{
        "convert",
        "Write the raw image that `write` would send to OUT, without any device",
        {{"IN", "The image file (- reads it from standard input)", &Options::file},
         {"OUT", "The raw image to write; - for standard output", &Options::output}},
        {"--format", "--base", "--fill", "--json"},
        Run};
    return command;
}

} // namespace corvale::cli
