// SPDX-License-Identifier: MIT
// corvale-flash: parse the command line, find the device, run one command.
// Kept apart from main() so tests can run the whole program in-process with
// devices of their own.
#pragma once

#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/Options.h"

#include <memory>
#include <string>
#include <vector>

namespace corvale::cli {

// The system's devices, or (--simulate) virtual ones.
std::unique_ptr<HidBackend> MakeHidBackend(const Options& options);

// `args` excludes the program name. Returns the process exit code.
int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const HidBackendFactory& makeBackend = MakeHidBackend);

} // namespace corvale::cli
