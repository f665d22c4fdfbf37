#pragma once

#include "cli/DeviceCommand.h"
#include "cli/Options.h"
#include "image/FirmwareImage.h"

namespace corvale::cli {

// `write FILE`: the file is loaded and checked once, before any device is
// looked for; then one whole transfer per device, and a summary.
class WriteCommand final : public DeviceCommand {
public:
    WriteCommand(const Options& options, const FirmwareImage& image)
        : options_(options), image_(image) {}
    ExitCode Run(DeviceLink& link, CommandPresenter& presenter) override;

private:
    std::string Explain(const TransferResult& result, const DeviceLink& link,
                        CommandPresenter& presenter) const;

    const Options& options_;
    const FirmwareImage& image_;
};

} // namespace corvale::cli
