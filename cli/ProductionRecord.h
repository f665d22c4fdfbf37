// SPDX-License-Identifier: MIT
// The production log of --log as corvale-flash opens it: what the opening
// cut off or mended is said on stderr (and as events), and a log that
// cannot be taken ends the run with its exit code.
#pragma once

#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "session/ProductionLog.h"

#include <memory>

namespace corvale::cli {

// The log of --log, opened before any board is touched; nullptr without
// --log. A log that cannot be opened or read is told (with the JSON end)
// and gives EXIT_CANT_CREATE, one that cannot be mended EXIT_IO; padding
// and a torn last record dropped are said on stderr, and so is each board
// a run of this host started and never ended (a run killed, or a power
// cut), which gets its end record then.
Expected<std::unique_ptr<ProductionLog>, ExitCode> OpenProductionLog(const Options& options,
                                                                     Output& output);

} // namespace corvale::cli
