// SPDX-License-Identifier: MIT
// The image file of `write`, `convert` and `info`: loaded and checked once,
// before any device is looked for, and described the same way by each.
#pragma once

#include "cli/Command.h"
#include "cli/CommandPresenter.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "image/FirmwareImage.h"

#include <memory>
#include <string>

namespace corvale::cli {

// The FILE that names standard input: the image comes down a pipe.
inline constexpr const char* kStandardInputName = "-";

// Loads options.file into `image` (its format from --format, else from a
// known extension, else from its content; "-": standard input, read to its
// end, its format from --format or its content). A file error, an empty
// image (which no device is ever sent) or --base/--fill given for a raw
// image is told here, with the command's JSON "end", and gives the exit code.
Expected<std::unique_ptr<FirmwareImage>, ExitCode> LoadImage(const CommandContext& context);

// Runs `use` on the image of options.file, once it is loaded and checked;
// a file that fails gives its exit code, told as LoadImage tells it.
template <class Use> ExitCode WithImage(const CommandContext& context, Use use) {
    auto image = LoadImage(context);
    if (!image) {
        return image.error();
    }
    return use(**image);
}

// "Intel HEX, 6388 bytes at 0x08004000-0x080058F3, 200 pages" (raw: "raw,
// N bytes, P pages"); numbers in their singular where they are 1.
std::string ImageSummary(const FirmwareImage& image);

// Before a write looks for a device: "Image: Intel HEX, ... pages." (JSON:
// the `image` event); nothing with --quiet.
void ShowImage(const Options& options, Output& output, const FirmwareImage& image);

// The `image` JSON event's fields: format, base, length, pages, crc32.
nlohmann::json ImageFields(const FirmwareImage& image);

std::string HexByte(std::uint8_t value); // "0x0F"

} // namespace corvale::cli
