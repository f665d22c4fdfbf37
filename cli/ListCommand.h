#pragma once

#include "cli/DeviceRunner.h"
#include "cli/ExitCodes.h"

namespace corvale::cli {

// `list`: every present Corvale device, one line each: its path, its first
// hardware ID and its serial number (empty when it has none), separated by
// tabs (or one JSON object each).
class ListCommand {
public:
    ExitCode Run(const DeviceRunner& runner, Output& output, bool json) const;
};

} // namespace corvale::cli
