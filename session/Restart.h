// SPDX-License-Identifier: MIT
// One step from a board running its application to a board ready to be
// written: the enter command, then the board's reset, watched on the bus.
// The protocol cannot tell an application from a bootloader (both answer as
// a Corvale), so a board that does not go away soon after the command is
// taken as one already in its bootloader.
#pragma once

#include "device/HidDevice.h"
#include "session/BusWatch.h"
#include "session/Explain.h"

#include <chrono>
#include <functional>
#include <string>

namespace corvale {

// How soon a board that restarts leaves the bus after the enter command.
inline constexpr std::chrono::milliseconds kLeaveWithin{2000};

struct Restart {
    enum class Way {
        Restarted,      // it left and its bootloader came back; the link is open on it
        AlreadyThere,   // it stayed: taken as in its bootloader; the link is still open on it
        DidNotComeBack, // it left and nothing like it came back in time
        NotSent,        // the enter command could not be written
        Stopped,        // `keepGoing` said stop while it was awaited
    };
    Way way = Way::AlreadyThere;
    std::string path;        // where the board is now (Restarted, AlreadyThere)
    Explanation explanation; // why not (DidNotComeBack, NotSent); no hint for DidNotComeBack
};

// Sends the enter command over `link` (open on `board`), waits up to
// kLeaveWithin for the board to go, then up to `comeBackWithin` for its
// bootloader: the same serial number, or the same path when it has none,
// and opens `link` on it. The bus is listed when `bus` says it may have
// changed; `keepGoing` is asked every 100 ms or so.
Restart RestartInBootloader(BusWatch& bus, HidLink& link, const HidInterface& board,
                            std::chrono::milliseconds comeBackWithin,
                            const std::function<bool()>& keepGoing);

} // namespace corvale
