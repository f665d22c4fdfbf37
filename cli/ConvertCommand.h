#pragma once

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "image/FirmwareImage.h"

#include <optional>

namespace corvale::cli {

// `convert IN OUT`: the raw image that `write IN` would send, into OUT (or
// standard output for "-"), without any device.

// What makes OUT unusable before IN is read: standard output that is a
// terminal or carries JSON, or OUT that is IN itself. Told here (exit 64).
std::optional<ExitCode> CheckConvertTarget(const Options& options, Output& output,
                                           const Console& console);

// Writes the loaded image. OUT is replaced whole or not at all.
ExitCode RunConvert(const Options& options, Output& output, const FirmwareImage& image);

} // namespace corvale::cli
