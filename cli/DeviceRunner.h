// SPDX-License-Identifier: MIT
// Finds the device (or, with --all, every device), opens it and runs one
// command on it, telling discovery failures as the exit codes promise, each
// with what the user can try next.
#pragma once

#include "cli/DeviceCommand.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "session/ProductionLog.h"
#include "device/HidDevice.h"
#include "session/BusWatch.h"
#include "session/Devices.h"

namespace corvale::cli {

class DeviceRunner {
public:
    DeviceRunner(const Options& options, HidBackend& backend, Output& output, bool progressBar)
        : options_(options), backend_(backend), output_(output), progressBar_(progressBar),
          bus_(backend) {}

    // Every board found (opened or not) gets a record in `log` before its
    // end is told.
    void KeepRecords(ProductionLog& log, RecordOrigin origin) {
        log_ = &log;
        origin_ = std::move(origin);
    }

    // The bus as every wait of this run watches it: --wait, a board's
    // restart, a station's arrivals.
    BusWatch& Bus() const { return bus_; }

    ExitCode RunOnFirst(const DeviceCommandFactory& makeCommand);
    ExitCode RunOnAll(const DeviceCommandFactory& makeCommand);
    // One board a station has seen plugged in, at `path`, told by
    // `presenter`: its end event (null when it never came to one).
    nlohmann::json RunOnBoard(CommandPresenter& presenter, const std::string& path,
                              const DeviceCommandFactory& makeCommand);

    // Every present Corvale device that --device and --serial allow, waiting
    // up to --wait for one to appear.
    Expected<std::vector<HidInterface>, EnumerationFailure> PresentDevices() const;

    // Tells that the system could not list its devices (exit 71).
    static ExitCode CannotList(CommandPresenter& presenter);
    // Tells that no device is there, with what to try (exit 69).
    ExitCode NotFound(CommandPresenter& presenter) const;

private:
    DeviceChoice Choice() const; // --device and --serial
    DeviceAdvice Advice() const; // what this command offers when none is found
    // Says why (on stderr unless `sayError` is false: a log line told it),
    // with the hint, and keeps the error for the JSON end.
    static ExitCode Tell(CommandPresenter& presenter, const Explanation& explained, ExitCode code,
                         bool sayError = true);
    // Opens `link` on the device `choice` names, or the first (saying so
    // when there are several); EXIT_DONE when it is open. `listed`: the
    // path is one this run listed itself (--all), not one the user typed.
    ExitCode Open(HidLink& link, CommandPresenter& presenter, const DeviceChoice& choice,
                  bool listed = false) const;
    // With --log: the board at `path` is recorded when its end is told, and,
    // when it is to be written (`starts`), as started now. EXIT_IO when the
    // start could not be recorded: a board the line could not account for
    // is not touched.
    ExitCode Record(CommandPresenter& presenter, const std::string& path, bool starts) const;

    const Options& options_;
    HidBackend& backend_;
    Output& output_;
    bool progressBar_;
    ProductionLog* log_ = nullptr;
    RecordOrigin origin_;
    mutable BusWatch bus_;
};

} // namespace corvale::cli
