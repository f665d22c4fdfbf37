// SPDX-License-Identifier: MIT
#include "session/BusWatch.h"

#include <algorithm>
#include <thread>

namespace corvale {

BusWatch::BusWatch(HidBackend& backend) : backend_(backend) {}

bool BusWatch::Listen() {
    const std::lock_guard lock(mutex_);
    if (!opened_) {
        // Opened on first use: `list` and a write without --wait need none,
        // and under Windows an open costs a thread and a window.
        monitor_ = backend_.NewChangeMonitor();
        opened_ = true;
    }
    return monitor_ != nullptr;
}

std::uint64_t BusWatch::Heard() {
    const std::lock_guard lock(mutex_);
    return events_;
}

bool BusWatch::AwaitEvent(std::uint64_t& heard, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (events_ != heard) {
            heard = events_;
            return true;
        }
        const auto now = Clock::now();
        if (now >= until) {
            return false;
        }
        if (listening_) {
            // Another view listens: what it hears is counted for this one too.
            heardOne_.wait_until(lock, until);
            continue;
        }
        listening_ = true;
        lock.unlock();
        const bool changed =
            monitor_->WaitForChange(std::chrono::ceil<std::chrono::milliseconds>(until - now));
        lock.lock();
        listening_ = false;
        if (changed) {
            ++events_;
        }
        // Either way: the others take the event, or one of them listens now.
        heardOne_.notify_all();
    }
}

Expected<std::vector<HidInterface>, EnumerationFailure> BusWatch::View::List() {
    watch_.Listen(); // before the listing: a change during it is heard
    heard_ = watch_.Heard();
    listed_ = Clock::now();
    everListed_ = true;
    return ListCorvaleDevices(watch_.Enumerator());
}

bool BusWatch::View::WaitForChangeUntil(Clock::time_point deadline,
                                        const std::function<bool()>& goOn) {
    // How often a wait asks whether to go on, between the looks it calls for.
    constexpr std::chrono::milliseconds kAskEvery{100};
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline || (goOn && !goOn())) {
            return false;
        }
        if (WaitForChange(
                std::min(kAskEvery, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)))) {
            return true;
        }
    }
}

bool BusWatch::View::WaitForChange(std::chrono::milliseconds most) {
    if (!everListed_) {
        return true;
    }
    const bool events = watch_.Listen();
    const auto due = listed_ + (events ? kListAnyway : kListWithoutEvents);
    const auto until = std::min(Clock::now() + most, due);
    if (events) {
        if (watch_.AwaitEvent(heard_, until)) {
            return true;
        }
    } else {
        // MinGW's sleep rounds down to whole milliseconds: it may wake short.
        while (Clock::now() < until) {
            std::this_thread::sleep_until(until);
        }
    }
    return Clock::now() >= due;
}

} // namespace corvale
