#pragma once

#include "cli/DeviceCommand.h"
#include "cli/Options.h"
#include "protocol/FirmwareTransfer.h"

namespace corvale::cli {

// `write FILE`: one whole firmware transfer, then a summary.
class WriteCommand final : public DeviceCommand {
public:
    explicit WriteCommand(const Options& options) : options_(options) {}
    ExitCode Run(DeviceLink& link, CommandWindow& window) override;

private:
    std::string Explain(TransferOutcome outcome, const DeviceLink& link,
                        CommandWindow& window) const;

    const Options& options_;
    FirmwareTransfer transfer_;
};

} // namespace corvale::cli
