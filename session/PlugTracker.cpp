// SPDX-License-Identifier: MIT
#include "session/PlugTracker.h"

#include <algorithm>
#include <set>

namespace corvale {

// The prefix keeps a serial number from being confused with an equal path. Arrivals and Done both
// find a board by this key, so one with a serial number stays the same board when it returns on
// another path.
std::string PlugTracker::KeyOf(const HidInterface& board) {
    return board.serial.empty() ? "path " + board.path : "serial " + board.serial;
}

std::vector<HidInterface> PlugTracker::Arrivals(const std::vector<HidInterface>& present,
                                                Clock::time_point now) {
    std::vector<HidInterface> arrivals;
    std::set<std::string> here;
    shared_.clear();
    for (const HidInterface& board : present) {
        const std::string key = KeyOf(board);
        // Three boards with serial A1 give at most one arrival and a single entry in shared_.
        if (!here.insert(key).second) {
            if (!board.serial.empty() &&
                std::find(shared_.begin(), shared_.end(), board.serial) == shared_.end()) {
                shared_.push_back(board.serial);
            }
            continue;
        }
        const auto [seen, isNew] = taken_.try_emplace(key);
        seen->second.lastSeen = now;
        if (isNew) {
            seen->second.busy = true;
            arrivals.push_back(board);
        }
    }
    // Busy boards are kept however long they are gone. With away_ at 2000 ms, an idle board last
    // seen at 5000 ms is forgotten by a listing at 7000 ms.
    std::erase_if(taken_, [&](const auto& entry) {
        const Seen& seen = entry.second;
        return !seen.busy && !here.contains(entry.first) && now - seen.lastSeen >= away_;
    });
    return arrivals;
}

void PlugTracker::Done(const HidInterface& board, Clock::time_point now) {
    const auto seen = taken_.find(KeyOf(board));
    if (seen != taken_.end()) {
        seen->second.busy = false;
        seen->second.lastSeen = now;
    }
}

} // namespace corvale
