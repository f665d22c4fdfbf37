// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "device/linux/HidrawLink.h"
#include "device/linux/Sysfs.h"
#include "device/linux/UeventMonitor.h"

namespace corvale {

// Joins sysfs enumeration, hidraw links and the uevent monitor into one backend; links and
// monitors are made on request.
std::unique_ptr<HidBackend> MakeSystemBackend() {
    return std::make_unique<
        BackendOf<hidraw::SysfsEnumerator, hidraw::HidrawLink, hidraw::UeventMonitor>>();
}

} // namespace corvale
