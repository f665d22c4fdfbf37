// SPDX-License-Identifier: MIT
// Finds the device (or, with --all, every device), opens it and runs one
// command on it, telling discovery failures as the exit codes promise, each
// with what the user can try next.
#pragma once

#include "cli/DeviceCommand.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "device/HidDevice.h"

namespace corvale::cli {

class DeviceRunner {
public:
    DeviceRunner(const Options& options, HidBackend& backend, Output& output, bool progressBar)
        : options_(options), backend_(backend), output_(output), progressBar_(progressBar) {}

    ExitCode RunOnFirst(const DeviceCommandFactory& makeCommand);
    ExitCode RunOnAll(const DeviceCommandFactory& makeCommand);

    // Every present Corvale device that --device and --serial allow, waiting
    // up to --wait for one to appear.
    Expected<std::vector<HidInterface>, EnumerationFailure> PresentDevices() const;

    // Tells that the system could not list its devices (exit 71).
    static ExitCode CannotList(CommandPresenter& presenter);
    // Tells that no device is there, with what to try (exit 69).
    ExitCode NotFound(CommandPresenter& presenter) const;

private:
    // When the user named no device and the first of several was taken.
    void TellFirstOfSeveral(CommandPresenter& presenter, const std::string& opened) const;
    // Opens `link` through FindDevice; EXIT_DONE when it is open.
    ExitCode Discover(HidLink& link, CommandPresenter& presenter, std::string_view wantedPath,
                      std::string* opened = nullptr) const;

    const Options& options_;
    HidBackend& backend_;
    Output& output_;
    bool progressBar_;
};

} // namespace corvale::cli
