// SPDX-License-Identifier: MIT
// A simulated set of HID devices behind the same seams as the system's:
// an enumerator that lists them and links that open them by path. Corvale
// devices among them are VirtualDevices; other HID devices can be listed
// too, to be passed over by the discovery. Devices may be added while
// another thread enumerates, as a device plugged in during a wait would be.
#pragma once

#include "device/HidDevice.h"
#include "sim/VirtualDevice.h"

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

    VirtualDevice* DeviceAt(const std::string& path);

    HidEnumerator& Enumerator() override { return *this; }
    std::unique_ptr<HidLink> NewLink() override;
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override;

private:
    friend class SimulatedLink;

    // The device at `path` for a link to use, or why not.
    Expected<VirtualDevice*, OpenError> Open(const std::string& path);

    struct Entry {
        HidInterface listing;
        std::unique_ptr<VirtualDevice> device;
        std::optional<OpenError> refusal; // every open fails so, when set
    };
    Entry* Find(const std::string& path); // with mutex_ held

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool enumerationFails_ = false;
};

} // namespace corvale
