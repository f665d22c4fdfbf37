// SPDX-License-Identifier: MIT
// The one way the use cases watch the bus: a station waiting for boards, a
// wait for a device to appear (--wait), a board restarting into its
// bootloader. The system's device events say when to list the devices
// again, and a listing now and then covers an event a busy system dropped;
// where the system gives no events, the devices are listed on a short
// timer. One watch serves several threads at once (a station's boards
// restarting side by side while it waits for more), each through a View
// of its own: every view hears every event, whoever was listening for it.
#pragma once

#include "base/Expected.h"
#include "device/HidDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvale {

// Without the system's device events, how often the bus is listed again:
// quick enough to catch a board as soon as it is back from a restart.
inline constexpr std::chrono::milliseconds kListWithoutEvents{100};
// With them, how often it is listed all the same: an event missed costs a
// board this long at most.
inline constexpr std::chrono::milliseconds kListAnyway{2000};

class BusWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Listens to `backend`'s device events, where it gives them, from the
    // first listing of any view on.
    explicit BusWatch(HidBackend& backend);
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    HidEnumerator& Enumerator() { return backend_.Enumerator(); }

    // One watcher's account of the bus: when it last listed it, and which
    // events it has heard of since. A view is used by one thread at a time.
    class View {
    public:
        explicit View(BusWatch& watch) : watch_(watch) {}

        // The Corvale devices present now. The next change is counted from
        // here: an event that came before this listing is in it.
        Expected<std::vector<HidInterface>, EnumerationFailure> List();

        // Waits up to `most` for a reason to list the bus again: an event
        // since this view's last listing, or the time to list anyway (at
        // once before its first listing). True when there is one.
        bool WaitForChange(std::chrono::milliseconds most);

        // WaitForChange until `deadline`, asking `goOn` (when given) every
        // 100 ms or so: a user's stop, a countdown to show. False once the
        // deadline has passed or `goOn` said no.
        bool WaitForChangeUntil(Clock::time_point deadline, const std::function<bool()>& goOn);

    private:
        BusWatch& watch_;
        std::uint64_t heard_ = 0;
        Clock::time_point listed_{};
        bool everListed_ = false;
    };

private:
    // Opens the system's events once; whether there are any.
    bool Listen();
    // Until `until`: true once an event is counted that `heard` has not
    // heard of (then it has). One view at a time waits on the system's
    // events; the others wait for what it hears.
    bool AwaitEvent(std::uint64_t& heard, Clock::time_point until);
    std::uint64_t Heard();

    HidBackend& backend_;
    std::mutex mutex_;
    std::condition_variable heardOne_;
    std::unique_ptr<HidChangeMonitor> monitor_; // null: no events (once opened)
    bool opened_ = false;
    bool listening_ = false;  // a view waits on the monitor
    std::uint64_t events_ = 0; // events heard, by any view
};

} // namespace corvale
