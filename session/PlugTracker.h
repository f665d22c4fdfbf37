// SPDX-License-Identifier: MIT
// A flashing station's memory of the boards it has seen: each board is
// taken once per plug. A board is known by its serial number (by its path
// when it has none); it is a new plug again only once it has been away from
// the bus for a while, since a board also leaves and comes back by itself:
// restarting in its bootloader, or into its new firmware after a write.
#pragma once

#include "device/HidDevice.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace corvale {

// How long a board must be away to count as pulled out: longer than a
// board's own restart takes.
inline constexpr std::chrono::milliseconds kAwayToBeUnplugged{2000};

class PlugTracker {
public:
    using Clock = std::chrono::steady_clock;
    explicit PlugTracker(std::chrono::milliseconds away = kAwayToBeUnplugged) : away_(away) {}

    // The boards of `present` (the bus listed at `now`) to take: those not
    // taken since they were last plugged in. They are busy until Done.
    std::vector<HidInterface> Arrivals(const std::vector<HidInterface>& present,
                                       Clock::time_point now);
    // The board taken as `board` is done with; its absence counts from now.
    void Done(const HidInterface& board, Clock::time_point now);
    // Serial numbers the last listing gave more than one board: only one of
    // them is taken while they are all there, which the station must say.
    const std::vector<std::string>& SharedSerials() const { return shared_; }

    // "SIM0003", or the path of a board without a serial number.
    static std::string KeyOf(const HidInterface& board);

private:
    struct Seen {
        bool busy = false;
        Clock::time_point lastSeen;
    };
    std::chrono::milliseconds away_;
    std::map<std::string, Seen> taken_;
    std::vector<std::string> shared_;
};

} // namespace corvale
