// SPDX-License-Identifier: MIT
// Which faults of --simulate a command takes: all of them for a command that
// sends pages, those of the bus alone for the others. Its help, its
// completion and the parser's check read this; only they see the virtual
// device's table.
#pragma once

#include "cli/Command.h"
#include "sim/Simulation.h"

#include <vector>

namespace corvale::cli {

std::vector<SimulationEntry> FaultsFor(const CommandInfo& command);

} // namespace corvale::cli
