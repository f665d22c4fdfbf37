// SPDX-License-Identifier: MIT
#include "cli/ImageLoading.h"

#include "messages/Messages.h"

#include <cstdio>

namespace corvale::cli {

std::string HexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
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
    presenter.Log("Image: " + ImageSummary(image) + ".");
    nlohmann::json event = ImageFields(image);
    event["event"] = "image";
    presenter.Emit(std::move(event));
}

namespace {

struct LoadFailure {
    std::string message; // the window's box text, or the command line's complaint
    std::string reason;
    ExitCode code;
    std::string hint = {};
};

// A raw image has no addresses to place and no gaps to fill: --base or
// --fill would silently do nothing. `why` says how the image is raw.
Expected<void, LoadFailure> RawWithLayoutOptions(const Options& options, const char* why) {
    if (!options.base && !options.fillGiven) {
        return {};
    }
    return Unexpected{LoadFailure{std::string(options.base ? "--base" : "--fill") +
                                      " applies to HEX, S-record and ELF files only",
                                  why, EXIT_USAGE}};
}

Expected<void, LoadFailure> Load(const Options& options, FirmwareImage& image) {
    LoadSettings settings;
    settings.format = FormatNamed(options.format);
    settings.formatFromName = true;
    settings.base = options.base;
    settings.fill = options.fill;
    if (settings.format == ImageFormat::Raw) {
        // Told before the file is read: nothing in it can change the answer.
        if (auto allowed = RawWithLayoutOptions(options, "--format raw"); !allowed) {
            return allowed;
        }
    }
    if (const Expected<void, ImageError> loaded = image.Load(options.file, settings); !loaded) {
        const ImageError& error = loaded.error();
        // Only the command line can ask for raw: the hint is its own.
        return Unexpected{LoadFailure{FileErrorBox(error).text, error.reason,
                                      ExitCodeFor(error.kind),
                                      error.kind == ImageErrorKind::Text
                                          ? "if it is the image, --format raw sends it as it stands"
                                          : ""}};
    }
    if (image.Format == ImageFormat::Raw) {
        if (auto allowed = RawWithLayoutOptions(options, "it is a raw image"); !allowed) {
            return allowed;
        }
    }
    return {};
}

} // namespace

Expected<std::unique_ptr<FirmwareImage>, ExitCode> LoadImage(const Options& options,
                                                             Output& output) {
    auto image = std::make_unique<FirmwareImage>();
    const Expected<void, LoadFailure> loaded = Load(options, *image);
    if (loaded) {
        return image;
    }
    const LoadFailure* failure = &loaded.error();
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
    if (!failure->hint.empty()) {
        presenter.Hint(failure->hint);
    }
    presenter.End(failure->code, {{"error", error}});
    return Unexpected{failure->code};
}

} // namespace corvale::cli
