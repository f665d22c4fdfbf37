#include "cli/ImageLoading.h"

#include "messages/Messages.h"

#include <cstdio>

namespace corvale::cli {

std::string Plural(std::uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string HexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string HexNumber(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string ImageSummary(const FirmwareImage& image) {
    std::string text = FormatTitle(image.Format);
    text += ", " + Plural(image.FileSize, "byte");
    if (image.Format != ImageFormat::Raw) {
        text += " at " + HexAddress(image.Base) + "-" + HexAddress(image.Base + image.FileSize - 1);
    }
    return text + ", " + Plural(image.PageCount, "page");
}

nlohmann::json ImageFields(const FirmwareImage& image) {
    return {{"format", FormatName(image.Format)},
            {"base", image.Base},
            {"length", image.FileSize},
            {"pages", image.PageCount},
            {"crc32", Crc32(image.Bytes())}};
}

void ShowImage(const Options& options, Output& output, const FirmwareImage& image) {
    if (options.quiet) {
        return;
    }
    CommandPresenter presenter{output, options, false};
    presenter.Say("Image: " + ImageSummary(image) + ".");
    nlohmann::json event = ImageFields(image);
    event["event"] = "image";
    presenter.Emit(std::move(event));
}

namespace {

struct LoadFailure {
    std::string message; // the window's box text, or the command line's complaint
    std::string reason;
    ExitCode code;
};

// A raw image has no addresses to place and no gaps to fill: --base or
// --fill would silently do nothing. `why` says how the image is raw.
std::optional<LoadFailure> RawWithLayoutOptions(const Options& options, const char* why) {
    if (!options.base && !options.fillGiven) {
        return std::nullopt;
    }
    return LoadFailure{std::string(options.base ? "--base" : "--fill") +
                           " applies to HEX, S-record and ELF files only",
                       why, EXIT_USAGE};
}

std::optional<LoadFailure> Load(const Options& options, FirmwareImage& image) {
    LoadSettings settings;
    settings.format = FormatNamed(options.format);
    settings.formatFromName = true;
    settings.base = options.base;
    settings.fill = options.fill;
    if (settings.format == ImageFormat::Raw) {
        // Told before the file is read: nothing in it can change the answer.
        if (std::optional<LoadFailure> failure = RawWithLayoutOptions(options, "--format raw")) {
            return failure;
        }
    }
    if (const std::optional<ImageError> error = image.Load(options.file, settings)) {
        return LoadFailure{FileErrorBox(*error).text, error->reason, ExitCodeFor(error->kind)};
    }
    if (image.Format == ImageFormat::Raw) {
        if (std::optional<LoadFailure> failure =
                RawWithLayoutOptions(options, "it is a raw image")) {
            return failure;
        }
    }
    if (image.FileSize == 0) {
        // The window sends an empty raw file as it stands; a script that
        // does so has almost always lost its build output, and must hear of
        // it.
        return LoadFailure{FileErrorBox({ImageErrorKind::Empty, {}}).text, "the image is empty",
                           EXIT_DATA};
    }
    return std::nullopt;
}

} // namespace

std::optional<ExitCode> LoadImage(const Options& options, Output& output, FirmwareImage& image) {
    const std::optional<LoadFailure> failure = Load(options, image);
    if (!failure) {
        return std::nullopt;
    }
    CommandPresenter presenter{output, options, false};
    const bool usage = failure->code == EXIT_USAGE;
    const std::string error =
        failure->message + (usage ? "; " : " ") + options.file + ": " + failure->reason;
    if (usage) {
        presenter.Diagnose("corvale-flash: " + error);
        presenter.Diagnose("Run with --help for more information.");
    } else if (presenter.Json()) {
        presenter.Emit({{"event", "file error"},
                        {"message", failure->message},
                        {"file", options.file},
                        {"reason", failure->reason}});
    } else {
        presenter.Diagnose(failure->message);
        presenter.Diagnose(options.file + ": " + failure->reason);
    }
    presenter.Emit({{"event", "end"},
                    {"command", CommandName(options.command)},
                    {"result", "failed"},
                    {"exit code", static_cast<int>(failure->code)},
                    {"error", error}});
    return failure->code;
}

} // namespace corvale::cli
