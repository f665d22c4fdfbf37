#pragma once

#include "cli/ConsoleWindow.h"
#include "cli/ExitCodes.h"
#include "protocol/DeviceLink.h"

namespace corvale::cli {

// `enter-bootloader`: one command report, no answer awaited. Like the window,
// it logs nothing beyond the discovery; a report that cannot be written is
// told on stderr and fails the command.
class EnterBootloaderCommand {
public:
    ExitCode Run(DeviceLink& link, ConsoleWindow& window);
};

} // namespace corvale::cli
