// SPDX-License-Identifier: MIT
// A command that acts on one open device: `write` or `enter-bootloader`.
#pragma once

#include "cli/CommandPresenter.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "device/HidDevice.h"
#include "image/FirmwareImage.h"
#include "session/BusWatch.h"

#include <functional>
#include <memory>

namespace corvale::cli {

class DeviceCommand {
public:
    virtual ~DeviceCommand() = default;
    // Runs on a device that FindDevice has found and opened `link` on (its
    // path: presenter.DevicePath()); a command may open it again there.
    virtual ExitCode Run(HidLink& link, CommandPresenter& presenter) = 0;
};

// One command object per device, so that `--all` runs them side by side.
using DeviceCommandFactory = std::function<std::unique_ptr<DeviceCommand>()>;

// `write`'s work on one device (with --enter-bootloader, the restart
// first), for `write` and `station` alike.
std::unique_ptr<DeviceCommand> MakeWriteToDevice(const Options& options, const FirmwareImage& image,
                                                 BusWatch& bus);

} // namespace corvale::cli
