// SPDX-License-Identifier: MIT
// A command that acts on one open device: `write` or `enter-bootloader`.
#pragma once

#include "cli/CommandPresenter.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "device/HidDevice.h"
#include "image/FirmwareImage.h"
#include "session/BoardSession.h"
#include "session/BusWatch.h"

#include <functional>
#include <memory>

namespace corvale::cli {

class DeviceCommand {
public:
    virtual ~DeviceCommand() = default;
    // Runs on a board its session has opened (its path: board.Path()),
    // and ends `presenter` with the verdict's code.
    virtual ExitCode Run(BoardSession& board, CommandPresenter& presenter) = 0;
};

// One command object per device, so that `--all` runs them side by side.
using DeviceCommandFactory = std::function<std::unique_ptr<DeviceCommand>()>;

// `write`'s work on one device (with --enter-bootloader, the restart
// first), for `write` and `station` alike.
std::unique_ptr<DeviceCommand> MakeWriteToDevice(const Options& options, const FirmwareImage& image,
                                                 BusWatch& bus);

} // namespace corvale::cli
