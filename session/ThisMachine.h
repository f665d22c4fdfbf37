// SPDX-License-Identifier: MIT
// What the production record asks of the machine it is kept on: whose
// record it is, and whether the run that left a board open still runs.
#pragma once

#include <string>

namespace corvale {

// This machine's name; empty when it has none.
std::string HostName();

// This program's process id, and whether the process `id` of this machine
// still runs (one that cannot be asked about counts as running).
long ThisProcessId();
bool ProcessRunning(long id);

} // namespace corvale
