#pragma once

#include "cli/DeviceCommand.h"

namespace corvale::cli {

// `enter-bootloader`: one command report, no answer awaited. Like the window,
// it logs nothing beyond the discovery; a report that cannot be written is
// told on stderr and fails the command.
class EnterBootloaderCommand final : public DeviceCommand {
public:
    ExitCode Run(DeviceLink& link, CommandPresenter& presenter) override;
};

} // namespace corvale::cli
