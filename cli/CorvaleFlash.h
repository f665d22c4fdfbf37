// corvale-flash: parse the command line, find the device, run one command.
// Kept apart from main() so tests can run the whole program in-process with a
// device of their own.
#pragma once

#include "cli/Console.h"
#include "cli/DeviceFinder.h"

#include <string>
#include <vector>

namespace corvale::cli {

// `args` excludes the program name. Returns the process exit code.
int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const DeviceFinderFactory& makeFinder = MakeDeviceFinder);

} // namespace corvale::cli
