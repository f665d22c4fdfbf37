/*
 * Picks one of two finders by options.simulate: one lends a virtual device that it holds itself,
 * the other finds nothing.
 */
#include "cli/DeviceFinder.h"

#include "sim/VirtualDevice.h"

namespace corvale::cli {

namespace {

class SimulatedDeviceFinder final : public DeviceFinder {
public:
    DeviceLink* FindDevice(WindowFacilities& window) override {
        window.AppendLog(TEXT_DEVICE_FOUND);
        // Points at the member, so a second look lends the same device again, not a fresh one.
        return &device_;
    }

private:
    VirtualDevice device_;
};

class NoDeviceFinder final : public DeviceFinder {
public:
    DeviceLink* FindDevice(WindowFacilities& window) override {
        window.AppendLog(TEXT_DEVICE_NOT_FOUND);
        return nullptr;
    }
};

} // namespace

std::unique_ptr<DeviceFinder> MakeDeviceFinder(const Options& options) {
    if (options.simulate) {
        return std::make_unique<SimulatedDeviceFinder>();
    }
    return std::make_unique<NoDeviceFinder>();
}

} // namespace corvale::cli
