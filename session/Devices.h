// SPDX-License-Identifier: MIT
// Which Corvale a command talks to. The user names one by its path or its
// serial number, or none: then the first present is taken, and corvale-flash
// says so when there are several, since a wrong board flashed is a board
// lost (the window has always taken the first without a word, and the page
// lets its user pick one from its list).
#pragma once

#include "base/Expected.h"
#include "device/HidDevice.h"

#include <cstddef>
#include <string>
#include <vector>

namespace corvale {

struct DeviceChoice {
    std::string path;   // empty: any path
    std::string serial; // empty: any serial number
};

// The Corvale interfaces present that `choice` admits, in enumeration order.
Expected<std::vector<HidInterface>, EnumerationFailure> MatchingDevices(HidEnumerator& enumerator,
                                                                        const DeviceChoice& choice);

// The serial numbers of the Corvales present, to tell a mistyped serial
// number from an unplugged board: "A1, B2"; empty when none has one.
std::string PresentSerials(HidEnumerator& enumerator);

// Said when none was named and `present` Corvales are there (more than one):
// "3 Corvale devices present; this is the first, /dev/hidraw0".
std::string FirstOfSeveralNotice(const std::string& path, std::size_t present);

} // namespace corvale
