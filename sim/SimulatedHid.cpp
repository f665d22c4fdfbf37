// SPDX-License-Identifier: MIT
#include "sim/SimulatedHid.h"

#include <algorithm>

namespace corvale {

// A link that opens a simulated device by its path and forwards every
// exchange to it, lending it the link's timeout.
class SimulatedLink final : public HidLink {
public:
    explicit SimulatedLink(SimulatedHid& hid) : hid_(hid) {}

    // Closes first, so a failed open leaves the link closed rather than on its former device. The
    // pointer is borrowed: the bus owns the device.
    OpenResult Open(const std::string& path) override {
        Close();
        const Expected<VirtualDevice*, OpenError> device = hid_.Open(path);
        if (!device) {
            return Unexpected{device.error()};
        }
        device_ = *device;
        path_ = path;
        // The device is told its own leaving time (max() when it has none), besides the check
        // Forward makes before each exchange.
        device_->UnplugAt(hid_.LeavingTime(path));
        return {};
    }
    void Close() override { device_ = nullptr; }
    bool IsOpen() const override { return device_ != nullptr; }

    LinkResult WriteReport(const Report& report) override {
        return Forward([&](VirtualDevice& device) { return device.WriteReport(report); });
    }
    LinkResult ReadReport(Report& report) override {
        return Forward([&](VirtualDevice& device) { return device.ReadReport(report); });
    }
    // Skips Forward, so neither the schedule nor the timeout matters here; a closed link has
    // dropped 0 answers.
    std::size_t DropQueuedAnswers() override {
        return device_ != nullptr ? device_->DropQueuedAnswers() : 0;
    }

private:
    // Every read and write comes through here. The bus's mutex is free again by the time the
    // exchange runs, which it must be: an enter command can restart the board, and that callback
    // takes the mutex itself.
    template <class Exchange> LinkResult Forward(Exchange exchange) {
        if (device_ == nullptr) {
            return Unexpected{LinkFailure::NotOpen};
        }
        // A board pulled out on its schedule is gone for a link open on it
        // too, as a real one is.
        if (!hid_.StillThere(path_, *device_)) {
            return Unexpected{LinkFailure::Gone};
        }
        device_->SetTimeout(Timeout());
        device_->SetWaitHook(GetWaitHook());
        return exchange(*device_);
    }

    SimulatedHid& hid_;
    VirtualDevice* device_ = nullptr;
    std::string path_;
};

SimulatedHid::Clock::time_point SimulatedHid::LeavingTime(const std::string& path) {
    const std::lock_guard lock(mutex_);
    const Entry* entry = Find(path);
    return entry == nullptr ? Clock::time_point::max() : entry->leaves;
}

// Answers false only when the entry still holds this very device and its time is over. After a
// restart the entry holds another device, so a link on the old one is let through to it.
bool SimulatedHid::StillThere(const std::string& path, const VirtualDevice& device) {
    const std::lock_guard lock(mutex_);
    const Entry* entry = Find(path);
    return entry == nullptr || entry->device.get() != &device || entry->Present(Clock::now());
}

// Presence is looked at before the refusal, so a refused board that is off the bus gives NotFound.
// The pointer stays good after the lock is released, as a restarted device is moved to departed_,
// not destroyed.
Expected<VirtualDevice*, OpenError> SimulatedHid::Open(const std::string& path) {
    const std::lock_guard lock(mutex_);
    Entry* entry = FindPresent(path);
    if (entry == nullptr) {
        return Unexpected{OpenError{OpenFailure::NotFound, "No such device"}};
    }
    if (entry->refusal) {
        return Unexpected{*entry->refusal};
    }
    return entry->device.get();
}

// The reference is to the device on the heap, so it survives the vector growing; a pointer to an
// Entry does not. With a path added twice, lookups by path find the first.
VirtualDevice& SimulatedHid::AddDevice(const std::string& path, UsbIds ids,
                                       const std::string& serial) {
    const std::lock_guard lock(mutex_);
    Entry entry;
    entry.listing.ids = ids;
    entry.listing.path = path;
    entry.listing.serial = serial;
    entry.device = std::make_unique<VirtualDevice>();
    entries_.push_back(std::move(entry));
    Changed();
    return *entries_.back().device;
}

void SimulatedHid::FailEnumeration() {
    const std::lock_guard lock(mutex_);
    enumerationFails_ = true;
}

void SimulatedHid::RefuseOpen(const std::string& path, OpenFailure failure, std::string reason) {
    const std::lock_guard lock(mutex_);
    if (Entry* entry = Find(path)) {
        entry->refusal = OpenError{failure, std::move(reason)};
    }
}

// Finds the device whether or not it is on the bus at this moment, unlike Open.
VirtualDevice* SimulatedHid::DeviceAt(const std::string& path) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Find(path);
    return entry != nullptr ? entry->device.get() : nullptr;
}

SimulatedHid::Entry* SimulatedHid::Find(const std::string& path) {
    for (Entry& entry : entries_) {
        if (entry.listing.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

SimulatedHid::Entry* SimulatedHid::FindPresent(const std::string& path) {
    Entry* entry = Find(path);
    return entry != nullptr && entry->Present(Clock::now()) ? entry : nullptr;
}

// Wakes the waiting monitors too, since the time they sleep until was worked out from the old
// schedule.
void SimulatedHid::Schedule(const std::string& path, Clock::time_point arrives,
                            std::optional<Clock::time_point> leaves) {
    const std::lock_guard lock(mutex_);
    if (Entry* entry = Find(path)) {
        entry->arrives = arrives;
        entry->leaves = leaves.value_or(Clock::time_point::max());
        Changed();
    }
}

void SimulatedHid::StartInApplication(const std::string& path, std::chrono::milliseconds restart) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Find(path);
    if (entry == nullptr) {
        return;
    }
    // The callback takes the mutex and looks the path up again: it runs after this call has
    // returned, when entries_ may have grown and moved its entries.
    entry->device->RunApplication([this, path, restart] {
        const std::lock_guard relock(mutex_);
        Entry* restarting = Find(path);
        if (restarting == nullptr) {
            return;
        }
        // The board resets: gone from the bus, then its bootloader enumerates.
        std::unique_ptr<VirtualDevice> bootloader = restarting->device->Restarted();
        // The old device is kept alive because links may still point to it.
        departed_.push_back(std::move(restarting->device));
        restarting->device = std::move(bootloader);
        // Off the bus until the restart is over: with a restart of 300 ms, an enter command at
        // 1000 ms brings the board back at 1300 ms. The later time wins, so an arrival scheduled
        // further ahead still holds.
        restarting->arrives = std::max(restarting->arrives, Clock::now() + restart);
        Changed();
    });
}

// The count is what tells a monitor that was not waiting at the time; the notification only
// reaches those that are.
void SimulatedHid::Changed() {
    ++changes_;
    changed_.notify_all();
}

SimulatedHid::Clock::time_point SimulatedHid::NextScheduledChange(Clock::time_point after) const {
    Clock::time_point next = Clock::time_point::max();
    for (const Entry& entry : entries_) {
        for (const Clock::time_point at : {entry.arrives, entry.leaves}) {
            // Strictly after, so a time already seen is not found again. The defaults never count:
            // min() is after nothing, and max() is not below the starting value.
            if (at > after && at < next) {
                next = at;
            }
        }
    }
    return next;
}

// Wakes its watcher for every change not on a schedule and at every time a
// device is due to come or go.
class SimulatedChangeMonitor final : public HidChangeMonitor {
public:
    // Starts from the present state, so that changes made before the monitor existed are not
    // reported.
    explicit SimulatedChangeMonitor(SimulatedHid& hid) : hid_(hid) {
        const std::lock_guard lock(hid_.mutex_);
        seenChanges_ = hid_.changes_;
        seenUntil_ = SimulatedHid::Clock::now();
    }

    bool WaitForChange(std::chrono::milliseconds timeout) override {
        const auto deadline = SimulatedHid::Clock::now() + timeout;
        std::unique_lock lock(hid_.mutex_);
        for (;;) {
            const auto now = SimulatedHid::Clock::now();
            // Measured from the last look, not from now, so a board that came due between two
            // calls is still reported. Last look at 0 ms, arrival at 200 ms, call at 250 ms: 200
            // <= 250, a change at once. Several changes since then make one.
            const bool scheduled = hid_.NextScheduledChange(seenUntil_) <= now;
            if (hid_.changes_ != seenChanges_ || scheduled) {
                seenChanges_ = hid_.changes_;
                seenUntil_ = now;
                return true;
            }
            if (now >= deadline) {
                seenUntil_ = now;
                return false;
            }
            // Sleeps until the deadline or the next due time, whichever is first, with the mutex
            // released meanwhile. The loop then checks again, so a spurious wake reports nothing.
            hid_.changed_.wait_until(lock, std::min(deadline, hid_.NextScheduledChange(now)));
        }
    }

private:
    SimulatedHid& hid_;
    std::uint64_t seenChanges_ = 0;
    SimulatedHid::Clock::time_point seenUntil_;
};

std::unique_ptr<HidChangeMonitor> SimulatedHid::NewChangeMonitor() {
    return std::make_unique<SimulatedChangeMonitor>(*this);
}

std::unique_ptr<HidLink> SimulatedHid::NewLink() {
    return std::make_unique<SimulatedLink>(*this);
}

Enumeration SimulatedHid::ForEachInterface(const std::function<bool(const HidInterface&)>& visit) {
    std::vector<HidInterface> present;
    {
        const std::lock_guard lock(mutex_);
        if (enumerationFails_) {
            return Unexpected{EnumerationFailure::SystemFailed()};
        }
        const Clock::time_point now = Clock::now();
        for (const Entry& entry : entries_) {
            if (entry.Present(now)) {
                present.push_back(entry.listing);
            }
        }
    }
    // Visits copies with the mutex released, so the visitor may itself open a device, which locks
    // it again. A board may have left by the time it is visited.
    for (const HidInterface& listing : present) {
        if (!visit(listing)) {
            break;
        }
    }
    return {};
}

} // namespace corvale
