// SPDX-License-Identifier: MIT
// Windows' device-interface arrivals and removals of the HID class, as a
// wake-up for a watcher of the bus. They come as WM_DEVICECHANGE to a
// window that asked for them (RegisterDeviceNotification, which Wine's HID
// stack also serves), so a message-only window of its own thread takes them.
#pragma once

#include "device/HidDevice.h"

#include <memory>

namespace corvale::winhid {

class DeviceNotifications final : public HidChangeMonitor {
public:
    // nullptr when the system gives no notifications to this process.
    static std::unique_ptr<HidChangeMonitor> Open();
    ~DeviceNotifications() override;

    bool WaitForChange(std::chrono::milliseconds timeout) override;

    struct Listener; // the thread and its window

private:
    explicit DeviceNotifications(std::unique_ptr<Listener> listener);
    std::unique_ptr<Listener> listener_;
};

} // namespace corvale::winhid
