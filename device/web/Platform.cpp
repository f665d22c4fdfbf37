// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "device/web/WebHidLink.h"

namespace corvale {

// Joins WebHID enumeration and links; with no monitor type named, NewChangeMonitor gives nullptr.
std::unique_ptr<HidBackend> MakeSystemBackend() {
    return std::make_unique<BackendOf<webhid::WebHidEnumerator, webhid::WebHidLink>>();
}

} // namespace corvale
