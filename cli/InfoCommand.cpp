/*
 * Describes a loaded image without any device: as one `info` JSON event, or as text lines whose
 * values start in one column. Both forms take their facts from the same FirmwareImage, then meet
 * at a shared `end` event and return EXIT_DONE.
 */
#include "cli/InfoCommand.h"

#include "cli/CommandPresenter.h"
#include "cli/ImageLoading.h"

namespace corvale::cli {

namespace {

constexpr const char* kIndent = "         ";

// The width is taken from kIndent, so a value lines up with the continuation lines under "Data:".
// The resize would also cut a longer name: with its colon it has to stay under nine characters to
// leave a space, and "Format:" takes seven.
std::string Field(const char* name, const std::string& value) {
    std::string line = std::string(name) + ":";
    line.resize(std::string(kIndent).size(), ' ');
    return line + value;
}

} // namespace

ExitCode RunInfo(const Options& options, Output& output, const FirmwareImage& image) {
    CommandPresenter presenter{output, options, false};
    const bool raw = image.Format == ImageFormat::Raw;
    if (presenter.Json()) {
        nlohmann::json runs = nlohmann::json::array();
        for (const DataRun& run : image.Runs) {
            runs.push_back({{"address", run.address}, {"length", run.length}, {"from", run.where}});
        }
        nlohmann::json info = ImageFields(image);
        info["event"] = "info";
        info["file"] = options.file;
        info["runs"] = std::move(runs);
        // Null for a raw image, which has no gaps to fill, so that the key is there in either
        // case.
        info["fill"] = raw ? nlohmann::json(nullptr) : nlohmann::json(options.fill);
        presenter.Emit(std::move(info));
    } else {
        presenter.Say(Field("File", options.file));
        presenter.Say(Field("Format", FormatTitle(image.Format)));
        bool first = true;
        for (const DataRun& run : image.Runs) {
            // The end address is inclusive, hence the minus one: 0x100 bytes at 0x08004000 read
            // 0x08004000-0x080040FF.
            const std::string text = HexAddress(run.address) + "-" +
                                     HexAddress(run.address + run.length - 1) + "  " +
                                     Plural(run.length, "byte") + "  " + run.where;
            // Only the first run carries the field name; the others are indented to the same
            // column.
            presenter.Say(first ? Field("Data", text) : kIndent + text);
            first = false;
        }
        presenter.Say(Field("Base", HexAddress(image.Base)));
        presenter.Say(Field("Length", Plural(image.FileSize, "byte") + ", " +
                                          Plural(image.PageCount, "page") + " of " +
                                          std::to_string(kPageSize) + " bytes"));
        presenter.Say(
            Field("Fill", raw ? "none (a raw image has no gaps)" : HexNumber(options.fill)));
        presenter.Say(Field("CRC-32", HexAddress(Crc32(image.Bytes()))));
    }
    presenter.Emit({{"event", "end"},
                    {"command", "info"},
                    {"result", "done"},
                    {"exit code", static_cast<int>(EXIT_DONE)}});
    return EXIT_DONE;
}

} // namespace corvale::cli
