#pragma once

#include "cli/ConsoleWindow.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "protocol/DeviceLink.h"
#include "protocol/FirmwareTransfer.h"

namespace corvale::cli {

// `write FILE`: one whole firmware transfer, then a summary line.
class WriteCommand {
public:
    explicit WriteCommand(const Options& options) : options_(options) {}
    ExitCode Run(DeviceLink& link, ConsoleWindow& window);

private:
    void Explain(TransferOutcome outcome, const DeviceLink& link, ConsoleWindow& window) const;

    const Options& options_;
    FirmwareTransfer transfer_;
};

} // namespace corvale::cli
