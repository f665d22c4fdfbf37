// SPDX-License-Identifier: MIT
// The kernel's device events over netlink, as a wake-up for a watcher of
// the bus: a hidraw node came or went. Where udev runs, its own events are
// listened to instead, since they come once its rules have given the node
// its access (a node opened on the kernel's event alone may still be
// root's).
#pragma once

#include "base/UniqueFd.h"
#include "device/HidDevice.h"

#include <memory>
#include <span>

namespace corvale::hidraw {

class UeventMonitor final : public HidChangeMonitor {
public:
    // nullptr when the system lets this process listen to neither.
    static std::unique_ptr<HidChangeMonitor> Open();

    bool WaitForChange(std::chrono::milliseconds timeout) override;

private:
    explicit UeventMonitor(UniqueFd socket) : socket_(std::move(socket)) {}
    // Reads what is waiting: true if any of it is about a hidraw node, or
    // events were lost.
    bool Drain();

    UniqueFd socket_;
};

// Whether one netlink message (the kernel's or udev's) is about a hidraw
// node: both carry its subsystem as "SUBSYSTEM=hidraw".
bool IsHidrawEvent(std::span<const char> message);

} // namespace corvale::hidraw
