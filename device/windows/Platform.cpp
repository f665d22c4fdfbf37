// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "device/windows/DeviceNotifications.h"
#include "device/windows/SetupApiEnumerator.h"
#include "device/windows/WinHidLink.h"

namespace corvale {

// Joins the Windows enumerator, link and change monitor into one backend, which the caller owns
// through the returned pointer.
std::unique_ptr<HidBackend> MakeSystemBackend() {
    return std::make_unique<
        BackendOf<winhid::SetupApiEnumerator, winhid::WinHidLink, winhid::DeviceNotifications>>();
}

} // namespace corvale
