// SPDX-License-Identifier: MIT
#include "session/Restart.h"

#include "protocol/Bootloader.h"

#include <algorithm>
#include <thread>

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;

// Without the system's events, how often the bus is listed again.
constexpr std::chrono::milliseconds kLookAgain{100};

// The board as the bus lists it now, if it does.
std::optional<HidInterface> Listed(HidEnumerator& enumerator, const HidInterface& board) {
    const auto devices = ListCorvaleDevices(enumerator);
    if (!devices) {
        return std::nullopt; // a bus mid-change lists nothing for certain
    }
    const auto same = std::find_if(devices->begin(), devices->end(), [&](const HidInterface& d) {
        return board.serial.empty() ? d.path == board.path : d.serial == board.serial;
    });
    return same == devices->end() ? std::nullopt : std::optional<HidInterface>(*same);
}

// Waits until `done` says so or `deadline` passes, looking when the bus
// changes (or every kLookAgain); false when it did not come to that.
bool WatchUntil(HidChangeMonitor* monitor, Clock::time_point deadline,
                const std::function<bool()>& keepGoing, const std::function<bool()>& done) {
    for (;;) {
        if (done()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline || !keepGoing()) {
            return false;
        }
        const auto slice = std::min<Clock::duration>(deadline - now, kLookAgain);
        const auto sliceMs = std::chrono::ceil<std::chrono::milliseconds>(slice);
        if (monitor != nullptr) {
            (void)monitor->WaitForChange(sliceMs);
        } else {
            std::this_thread::sleep_for(sliceMs);
        }
    }
}

} // namespace

Restart RestartInBootloader(HidEnumerator& enumerator, HidLink& link, const HidInterface& board,
                            std::chrono::milliseconds comeBackWithin, HidChangeMonitor* monitor,
                            const std::function<bool()>& keepGoing) {
    Restart restart;
    if (const LinkResult sent = SendEnterBootloader(link); !sent) {
        restart.way = Restart::Way::NotSent;
        restart.explanation = ExplainEnterBootloader(sent.error());
        return restart;
    }
    const bool left = WatchUntil(monitor, Clock::now() + kLeaveWithin, keepGoing, [&] {
        const auto now = Listed(enumerator, board);
        return !now || now->path != board.path;
    });
    if (!keepGoing()) {
        restart.way = Restart::Way::Stopped;
        return restart;
    }
    if (!left) {
        restart.way = Restart::Way::AlreadyThere;
        restart.path = board.path;
        return restart;
    }
    link.Close();
    std::optional<HidInterface> back;
    const bool cameBack = WatchUntil(monitor, Clock::now() + comeBackWithin, keepGoing, [&] {
        back = Listed(enumerator, board);
        return back && link.Open(back->path);
    });
    if (!cameBack) {
        restart.way = keepGoing() ? Restart::Way::DidNotComeBack : Restart::Way::Stopped;
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(comeBackWithin).count();
        // How to allow longer is the front end's to say.
        restart.explanation = {"the device left for its bootloader and was not back within " +
                                   std::to_string(seconds) + " s",
                               {}};
        return restart;
    }
    restart.way = Restart::Way::Restarted;
    restart.path = back->path;
    return restart;
}

} // namespace corvale
