// SPDX-License-Identifier: MIT
#include "cli/ImageLoading.h"

#include "messages/Messages.h"

#include <cstddef>
#include <cstdio>
#include <vector>

namespace corvale::cli {

// Pads to two digits, so 5 becomes "0x05": four characters and the terminator, which fit the
// buffer.
std::string HexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string ImageSummary(const FirmwareImage& image) {
    std::string text = FormatTitle(image.Format);
    text += ", " + Plural(image.FileSize, "byte");
    if (image.Format != ImageFormat::Raw) {
        // The end shown is the last byte, not the one after it: 256 bytes at 0x1000 end at 0x10FF.
        // This needs an image of at least one byte, or the end would fall below the base.
        text += " at " + HexAddress(image.Base) + "-" + HexAddress(image.Base + image.FileSize - 1);
    }
    return text + ", " + Plural(image.PageCount, "page");
}

// The checksum is taken over Bytes(), the same bytes `convert` writes, so it compares with that
// output and not with a HEX or ELF source.
nlohmann::json ImageFields(const FirmwareImage& image) {
    return {{"format", FormatName(image.Format)},
            {"base", image.Base},
            {"length", image.FileSize},
            {"pages", image.PageCount},
            {"crc32", Crc32(image.Bytes())}};
}

void ShowImage(const Options& options, Output& output, const FirmwareImage& image) {
    // Returns before both reports: --quiet drops the JSON "image" event as well as the log line.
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

// What a failed load hands to LoadImage for telling. EXIT_USAGE in `code` selects the command
// line's wording there; other codes are told as file errors.
struct LoadFailure {
    std::string message; // the window's box text, or the command line's complaint
    std::string reason;
    ExitCode code;
    std::string hint = {};
};

// A raw image has no addresses to place and no gaps to fill: --base or
// --fill would silently do nothing. `why` says how the image is raw.
Expected<void, LoadFailure> RawWithLayoutOptions(const Options& options, const char* why) {
    // options.fill is handed to the loader whether or not it was typed, so fillGiven has to tell
    // the two apart. With both options given, the message names --base.
    if (!options.base && !options.fillGiven) {
        return {};
    }
    return Unexpected{LoadFailure{std::string(options.base ? "--base" : "--fill") +
                                      " applies to HEX, S-record and ELF files only",
                                  why, EXIT_USAGE}};
}

// What the messages call the image's source.
std::string SourceName(const Options& options) {
    return options.file == kStandardInputName ? "standard input" : options.file;
}

// Standard input to its end, or why it gives no image. A terminal is
// refused: a flasher that sat reading what someone types would look hung.
Expected<std::vector<std::uint8_t>, LoadFailure> ReadStandardInput(const Console& console) {
    if (console.in == nullptr || console.inIsTerminal) {
        return Unexpected{LoadFailure{"no image to read", "it is a terminal, not a pipe or a file",
                                      EXIT_USAGE,
                                      "pipe the image in (cat firmware.hex | corvale-flash write "
                                      "-), or name its file"}};
    }
    std::vector<std::uint8_t> bytes;
    constexpr std::streamsize kChunk = 64 * 1024;
    std::vector<char> chunk(static_cast<std::size_t>(kChunk));
    // One byte past the longest file read tells a file too long from one
    // that just fits.
    while (bytes.size() <= kMaxSourceFile) {
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count, so they are appended before the state is tested. 100,000 bytes arrive as 65,536
        // and then 34,464, and the loop ends there.
        const std::streamsize got = console.in->read(chunk.data(), kChunk).gcount();
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        if (!*console.in) {
            break;
        }
    }
    // A normal end of input sets the fail state too; only bad() tells a real read error from it.
    if (console.in->bad()) {
        const ImageError error{ImageErrorKind::ReadError, "it could not be read to its end"};
        return Unexpected{LoadFailure{FileErrorBox(error).text, error.reason, EXIT_NO_INPUT}};
    }
    // The loop may overshoot the limit by up to one chunk, so the size is judged here. Input of
    // exactly kMaxSourceFile bytes gets one more read, which adds nothing, and passes.
    if (bytes.size() > kMaxSourceFile) {
        const ImageError error{ImageErrorKind::TooLong, "longer than the " +
                                                            std::to_string(kMaxSourceFile) +
                                                            " bytes this program reads"};
        return Unexpected{LoadFailure{FileErrorBox(error).text, error.reason, EXIT_DATA}};
    }
    return bytes;
}

Expected<void, LoadFailure> Load(const Options& options, const Console& console,
                                 FirmwareImage& image) {
    LoadSettings settings;
    settings.format = FormatNamed(options.format);
    settings.base = options.base;
    settings.fill = options.fill;
    if (settings.format == ImageFormat::Raw) {
        // Told before the file is read: nothing in it can change the answer.
        if (auto allowed = RawWithLayoutOptions(options, "--format raw"); !allowed) {
            return allowed;
        }
    }
    Expected<void, ImageError> loaded{};
    if (options.file == kStandardInputName) {
        auto bytes = ReadStandardInput(console);
        if (!bytes) {
            return Unexpected{bytes.error()};
        }
        loaded = image.LoadBytes(*bytes, {}, settings);
    } else {
        loaded = image.Load(options.file, settings);
    }
    if (!loaded) {
        const ImageError& error = loaded.error();
        // Only the command line can ask for a format: the hint is its own.
        std::string hint;
        if (error.kind == ImageErrorKind::Text) {
            hint = "if it is the image, --format raw sends it as it stands";
        } else if (error.kind == ImageErrorKind::Misnamed) {
            const ImageFormat content = error.content;
            hint = "rename it after what it holds; or --format " +
                   std::string(FormatName(content)) + " reads it as " +
                   (content == ImageFormat::Raw ? std::string("a raw image")
                                                : FormatTitle(content)) +
                   " whatever its name";
        }
        return Unexpected{LoadFailure{FileErrorBox(error).text, error.reason,
                                      ExitCodeFor(error.kind), hint}};
    }
    if (image.Format == ImageFormat::Raw) {
        if (auto allowed = RawWithLayoutOptions(options, "it is a raw image"); !allowed) {
            return allowed;
        }
    }
    return {};
}

} // namespace

Expected<std::unique_ptr<FirmwareImage>, ExitCode> LoadImage(const CommandContext& context) {
    const Options& options = context.options;
    Output& output = context.output;
    auto image = std::make_unique<FirmwareImage>();
    const Expected<void, LoadFailure> loaded = Load(options, context.console, *image);
    if (loaded) {
        return image;
    }
    const LoadFailure* failure = &loaded.error();
    CommandPresenter presenter{output, options, false};
    const bool usage = failure->code == EXIT_USAGE;
    const std::string source = SourceName(options);
    const std::string error =
        failure->message + (usage ? "; " : " ") + source + ": " + failure->reason;
    if (usage) {
        presenter.Diagnose("corvale-flash: " + error);
        presenter.Diagnose("Run with --help for more information.");
    } else if (presenter.Json()) {
        presenter.Emit({{"event", "file error"},
                        {"message", failure->message},
                        {"file", source}, // as the error names it: "-" is no file's name
                        {"reason", failure->reason}});
    } else {
        presenter.Diagnose(failure->message);
        presenter.Diagnose(source + ": " + failure->reason);
    }
    if (!failure->hint.empty()) {
        presenter.Hint(failure->hint);
    }
    presenter.End(failure->code, {{"error", error}});
    return Unexpected{failure->code};
}

} // namespace corvale::cli
