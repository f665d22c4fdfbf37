// SPDX-License-Identifier: MIT
// `info FILE`: what `write FILE` would send, without any device: the
// format, every run of data and where it came from, the laid-out image's
// base, length, pages, fill and CRC-32.
#include "cli/Command.h"
#include "cli/CommandPresenter.h"
#include "cli/ImageLoading.h"
#include "messages/Messages.h"

namespace corvale::cli {

namespace {

// Its length is the column where values start, for labelled lines and for the unlabelled ones
// under Data.
constexpr const char* kIndent = "         ";

std::string Field(const char* name, const std::string& value) {
    std::string line = std::string(name) + ":";
    // resize pads a short label but would cut a long one, so a label with its colon must be
    // shorter than kIndent.
    line.resize(std::string(kIndent).size(), ' ');
    return line + value;
}

ExitCode Show(const Options& options, Output& output, const FirmwareImage& image) {
    CommandPresenter presenter{output, options, false};
    const bool raw = image.Format == ImageFormat::Raw;
    if (presenter.Json()) {
        nlohmann::json runs = nlohmann::json::array();
        for (const DataRun& run : image.Runs) {
            runs.push_back({{"address", run.address}, {"length", run.length}, {"from", run.where}});
        }
        // Starts from the fields ImageFields gives for the image and adds what is particular to
        // this event.
        nlohmann::json info = ImageFields(image);
        info["event"] = "info";
        info["file"] = options.file;
        info["runs"] = std::move(runs);
        // A raw image gets null, as the fill option plays no part in it.
        info["fill"] = raw ? nlohmann::json(nullptr) : nlohmann::json(options.fill);
        presenter.Emit(std::move(info));
    } else {
        presenter.Log(Field("File", options.file));
        presenter.Log(Field("Format", FormatTitle(image.Format)));
        bool first = true;
        for (const DataRun& run : image.Runs) {
            // The end address is inclusive: 256 bytes from 0x1000 are shown as ending at 0x10FF.
            const std::string text = HexAddress(run.address) + "-" +
                                     HexAddress(run.address + run.length - 1) + "  " +
                                     Plural(run.length, "byte") + "  " + run.where;
            // Only the first run carries the label; the others line up below it.
            presenter.Log(first ? Field("Data", text) : kIndent + text);
            first = false;
        }
        presenter.Log(Field("Base", HexAddress(image.Base)));
        presenter.Log(Field("Length", Plural(image.FileSize, "byte") + ", " +
                                          Plural(image.PageCount, "page") + " of " +
                                          std::to_string(kPageSize) + " bytes"));
        presenter.Log(
            Field("Fill", raw ? "none (a raw image has no gaps)" : HexByte(options.fill)));
        // Taken over image.Bytes(), the bytes WriteCommand passes to SendFirmware, so it can
        // differ from a checksum of the input file.
        presenter.Log(Field("CRC-32", HexAddress(Crc32(image.Bytes()))));
    }
    presenter.End(EXIT_DONE);
    return EXIT_DONE;
}

ExitCode Run(const CommandContext& context) {
    // The image comes from WithImage, as for convert and station, so the three share its loading.
    return WithImage(context, [&](const FirmwareImage& image) {
        return Show(context.options, context.output, image);
    });
}

} // namespace

const CommandInfo& InfoCommand() {
    // No --simulate here, so FaultsFor returns an empty list.
    static const CommandInfo command{
        "info",
        "Show what `write` would send: format, data, addresses, pages, CRC-32",
        {{"FILE", "The image file (- reads it from standard input)", &Options::file}},
        {"--format", "--base", "--fill", "--json"},
        Run};
    return command;
}

} // namespace corvale::cli
