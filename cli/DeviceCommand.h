// SPDX-License-Identifier: MIT
// A command that acts on one open device: `write` or `enter-bootloader`.
#pragma once

#include "cli/CommandPresenter.h"
#include "cli/ExitCodes.h"
#include "protocol/DeviceLink.h"

#include <functional>
#include <memory>

namespace corvale::cli {

class DeviceCommand {
public:
    virtual ~DeviceCommand() = default;
    // Runs on a device that FindDevice has found and opened.
    virtual ExitCode Run(DeviceLink& link, CommandPresenter& presenter) = 0;
};

// One command object per device, so that `--all` runs them side by side.
using DeviceCommandFactory = std::function<std::unique_ptr<DeviceCommand>()>;

} // namespace corvale::cli
