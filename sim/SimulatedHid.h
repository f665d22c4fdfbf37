// SPDX-License-Identifier: MIT
// A simulated set of HID devices behind the same seams as the system's:
// an enumerator that lists them and links that open them by path. Corvale
// devices among them are VirtualDevices; other HID devices can be listed
// too, to be passed over by the discovery. Devices may be added while
// another thread enumerates, as a device plugged in during a wait would be.
#pragma once

#include "device/HidDevice.h"
#include "sim/VirtualDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvale {

class SimulatedHid final : public HidBackend, public HidEnumerator {
public:
    // Adds a device listed after those added before; the returned device
    // lives as long as this object.
    VirtualDevice& AddDevice(const std::string& path, UsbIds ids = kCorvaleIds,
                             const std::string& serial = {});
    // Makes every later open of `path` fail as given.
    void RefuseOpen(const std::string& path, OpenFailure failure, std::string reason);
    // Makes the enumeration itself fail.
    void FailEnumeration();

    using Clock = std::chrono::steady_clock;
    // The device at `path` is on the bus only from `arrives` (and until
    // `leaves`, when given), as a board plugged in and pulled out.
    void Schedule(const std::string& path, Clock::time_point arrives,
                  std::optional<Clock::time_point> leaves = {});
    // The device at `path` runs its application: on the enter command it
    // leaves the bus, and `restart` later its bootloader is there at the
    // same path, with the same faults (DeviceAt gives it from then on).
    void StartInApplication(const std::string& path, std::chrono::milliseconds restart);

    // The device at `path` now (the restarted one, after a restart).
    VirtualDevice* DeviceAt(const std::string& path);

    HidEnumerator& Enumerator() override { return *this; }
    std::unique_ptr<HidLink> NewLink() override;
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override;
    // Says when a device came, went or restarted, as the system's device
    // events do.
    std::unique_ptr<HidChangeMonitor> NewChangeMonitor() override;

private:
    friend class SimulatedLink;
    friend class SimulatedChangeMonitor;

    // The device at `path` for a link to use, or why not.
    Expected<VirtualDevice*, OpenError> Open(const std::string& path);
    // Whether `device`, opened at `path`, has not been pulled out on its
    // schedule (a device that left by restarting answers for itself).
    bool StillThere(const std::string& path, const VirtualDevice& device);
    // When the device at `path` is due to be pulled out; max() when never.
    Clock::time_point LeavingTime(const std::string& path);

    struct Entry {
        HidInterface listing;
        std::unique_ptr<VirtualDevice> device;
        std::optional<OpenError> refusal; // every open fails so, when set
        Clock::time_point arrives = Clock::time_point::min();
        Clock::time_point leaves = Clock::time_point::max();
        bool Present(Clock::time_point now) const { return arrives <= now && now < leaves; }
    };
    Entry* Find(const std::string& path);        // with mutex_ held
    Entry* FindPresent(const std::string& path); // with mutex_ held
    // The first time after `after` a device is due to come or go; max()
    // when none is (with mutex_ held).
    Clock::time_point NextScheduledChange(Clock::time_point after) const;
    void Changed(); // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0; // restarts and other changes not on a schedule
    std::vector<Entry> entries_;
    // Boards that left by restarting, kept for links still open on them.
    std::vector<std::unique_ptr<VirtualDevice>> departed_;
    bool enumerationFails_ = false;
};

} // namespace corvale
