#pragma once

#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "image/FirmwareImage.h"

namespace corvale::cli {

// `info FILE`: what `write FILE` would send, without any device: the
// format, every run of data and where it came from, the laid-out image's
// base, length, pages, fill and CRC-32.
ExitCode RunInfo(const Options& options, Output& output, const FirmwareImage& image);

} // namespace corvale::cli
