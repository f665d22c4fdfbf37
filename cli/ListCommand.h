#pragma once

#include "cli/DeviceRunner.h"
#include "cli/ExitCodes.h"

namespace corvale::cli {

// `list`: every present Corvale device, one line each: its path, a tab, its
// first hardware ID (or one JSON object each).
class ListCommand {
public:
    ExitCode Run(const DeviceRunner& runner, Output& output, bool json) const;
};

} // namespace corvale::cli
