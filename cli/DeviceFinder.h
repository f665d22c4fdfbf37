// How corvale-flash reaches a device. A finder looks once, tells the log
// "Corvale found." or "Corvale not found." as the window would, and lends
// the caller a link that stays valid as long as the finder.
#pragma once

#include "cli/Options.h"
#include "protocol/DeviceLink.h"
#include "protocol/WindowFacilities.h"

#include <functional>
#include <memory>

namespace corvale::cli {

inline constexpr const char* TEXT_DEVICE_FOUND = "Corvale found.";
inline constexpr const char* TEXT_DEVICE_NOT_FOUND = "Corvale not found.";

class DeviceFinder {
public:
    virtual ~DeviceFinder() = default;
    // Returns the link to the device, or nullptr when there is none.
    virtual DeviceLink* FindDevice(WindowFacilities& window) = 0;
};

using DeviceFinderFactory = std::function<std::unique_ptr<DeviceFinder>(const Options&)>;

// The finder the program uses: with --simulate a fresh virtual device that
// accepts every page; otherwise the device backends (none yet, so nothing is
// found).
std::unique_ptr<DeviceFinder> MakeDeviceFinder(const Options& options);

} // namespace corvale::cli
