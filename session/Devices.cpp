// SPDX-License-Identifier: MIT
#include "session/Devices.h"

#include <algorithm>

namespace corvale {

Expected<std::vector<HidInterface>, EnumerationFailure>
MatchingDevices(HidEnumerator& enumerator, const DeviceChoice& choice) {
    auto devices = ListCorvaleDevices(enumerator);
    if (devices) {
        std::erase_if(*devices, [&](const HidInterface& device) {
            return (!choice.path.empty() && device.path != choice.path) ||
                   (!choice.serial.empty() && device.serial != choice.serial);
        });
    }
    return devices;
}

std::string PresentSerials(HidEnumerator& enumerator) {
    const auto all = ListCorvaleDevices(enumerator);
    std::string serials;
    if (all) {
        for (const HidInterface& device : *all) {
            if (!device.serial.empty()) {
                serials += (serials.empty() ? "" : ", ") + device.serial;
            }
        }
    }
    return serials;
}

std::string FirstOfSeveralNotice(const std::string& path, std::size_t present) {
    return std::to_string(present) + " Corvale devices present; this is the first, " + path;
}

} // namespace corvale
