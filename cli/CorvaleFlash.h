// corvale-flash: parse the command line, find the device, run one command.
// Kept apart from main() so tests can run the whole program in-process with
// devices of their own.
#pragma once

#include "cli/Console.h"
#include "cli/Options.h"
#include "device/HidDevice.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvale::cli {

// Where devices come from: the system, or (--simulate) one virtual device.
using HidBackendFactory = std::function<std::unique_ptr<HidBackend>(const Options&)>;
std::unique_ptr<HidBackend> MakeHidBackend(const Options& options);

// `args` excludes the program name. Returns the process exit code.
int RunCorvaleFlash(const std::vector<std::string>& args, const Console& console,
                    const HidBackendFactory& makeBackend = MakeHidBackend);

} // namespace corvale::cli
