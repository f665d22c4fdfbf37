// SPDX-License-Identifier: MIT
// Finds the device (or, with --all, every device), opens it through its
// BoardSession and runs one command on it, telling each verdict as the exit
// codes promise, with what the user can try next.
#pragma once

#include "cli/DeviceCommand.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "device/HidDevice.h"
#include "session/BoardSession.h"
#include "session/BusWatch.h"
#include "session/Devices.h"
#include "session/ProductionLog.h"

#include <memory>
#include <utility>
#include <optional>

namespace corvale::cli {

class DeviceRunner {
public:
    DeviceRunner(const Options& options, HidBackend& backend, Output& output, bool progressBar)
        : options_(options), backend_(backend), output_(output), progressBar_(progressBar),
          bus_(backend) {}

    // Every board found (opened or not) gets a record in `log` before its
    // end is told.
    void KeepRecords(ProductionLog& log, RecordOrigin origin) {
        records_.emplace(log, std::move(origin));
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

    // Tells a verdict that is not Done (its error on stderr unless
    // `errorSaid`: a log line told it; its hint) and ends `presenter` with
    // its code and `fields`, the restart's facts added.
    static ExitCode Conclude(CommandPresenter& presenter, const BoardVerdict& verdict,
                             nlohmann::json fields = nlohmann::json::object(),
                             bool errorSaid = false);

private:
    // A link and the session of the board on it, told by one presenter,
    // whose recorder keeps the session's end record while the board lives
    // (a hard stop may tell its end from another thread).
    struct Board {
        Board() = default;
        Board(Board&& other) noexcept { *this = std::move(other); }
        Board& operator=(Board&& other) noexcept {
            Forget();
            link = std::move(other.link);
            session = std::move(other.session);
            presenter = std::exchange(other.presenter, nullptr);
            return *this;
        }
        ~Board() { Forget(); }
        void Forget() {
            if (presenter != nullptr && session) {
                presenter->RecordWith({});
            }
            presenter = nullptr;
        }
        std::unique_ptr<HidLink> link;
        std::unique_ptr<BoardSession> session;
        CommandPresenter* presenter = nullptr;
    };
    // `listed`: the board's path is one this run listed itself (--all, a
    // station), not one the user typed.
    Board NewBoard(CommandPresenter& presenter, bool listed);

    DeviceChoice Choice() const; // --device and --serial
    DeviceAdvice Advice() const; // what this command offers when none is found
    // Says why (on stderr unless `sayError` is false: a log line told it),
    // with the hint, and keeps the error for the JSON end.
    static void Tell(CommandPresenter& presenter, const Explanation& explained, bool sayError);
    // Opens `board` on the device `choice` names, or the first (saying so
    // when there are several); EXIT_DONE when it is open, else the ended
    // presenter's code.
    ExitCode Open(Board& board, CommandPresenter& presenter, const DeviceChoice& choice) const;

    const Options& options_;
    HidBackend& backend_;
    Output& output_;
    bool progressBar_;
    std::optional<ProductionRecords> records_;
    mutable BusWatch bus_;
};

} // namespace corvale::cli
