#include "sim/SimulatedHid.h"

#include "device/HardwareIds.h"

namespace corvale {

// A link that opens a simulated device by its path and forwards every
// exchange to it, lending it the link's timeout.
class SimulatedLink final : public HidLink {
public:
    explicit SimulatedLink(SimulatedHid& hid) : hid_(hid) {}

    bool Open(const std::string& path, OpenError& error) override {
        Close();
        device_ = hid_.Open(path, error);
        return device_ != nullptr;
    }
    void Close() override { device_ = nullptr; }
    bool IsOpen() const override { return device_ != nullptr; }

    std::size_t WriteReport(const Report& report) override {
        return Forward([&](VirtualDevice& device) { return device.WriteReport(report); });
    }
    std::size_t ReadReport(Report& report) override {
        return Forward([&](VirtualDevice& device) { return device.ReadReport(report); });
    }
    void DropQueuedAnswers() override {
        if (device_ != nullptr) {
            device_->DropQueuedAnswers();
        }
    }

private:
    template <class Exchange> std::size_t Forward(Exchange exchange) {
        if (device_ == nullptr) {
            SetLastFailure(LinkFailure::NotOpen);
            return 0;
        }
        device_->SetTimeout(Timeout());
        device_->SetWaitHook(GetWaitHook());
        const std::size_t count = exchange(*device_);
        SetLastFailure(device_->LastFailure());
        return count;
    }

    SimulatedHid& hid_;
    VirtualDevice* device_ = nullptr;
};

VirtualDevice* SimulatedHid::Open(const std::string& path, OpenError& error) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Find(path);
    if (entry == nullptr) {
        error = {OpenFailure::NotFound, "No such device"};
        return nullptr;
    }
    error = entry->openError;
    return error.failure == OpenFailure::None ? entry->device.get() : nullptr;
}

VirtualDevice& SimulatedHid::AddDevice(const std::string& path, const std::string& hardwareId,
                                       const std::string& serial) {
    const std::lock_guard lock(mutex_);
    Entry entry;
    entry.interface.hardwareIds = {hardwareId};
    entry.interface.path = path;
    entry.interface.serial = serial;
    if (const std::optional<UsbIds> usb = ParseUsbIds(hardwareId)) {
        entry.interface.vendorId = usb->vendor;
        entry.interface.productId = usb->product;
    }
    entry.device = std::make_unique<VirtualDevice>();
    entries_.push_back(std::move(entry));
    return *entries_.back().device;
}

void SimulatedHid::FailEnumeration() {
    const std::lock_guard lock(mutex_);
    enumerationFails_ = true;
}

void SimulatedHid::RefuseOpen(const std::string& path, OpenFailure failure, std::string reason) {
    const std::lock_guard lock(mutex_);
    if (Entry* entry = Find(path)) {
        entry->openError = {failure, std::move(reason)};
    }
}

VirtualDevice* SimulatedHid::DeviceAt(const std::string& path) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Find(path);
    return entry != nullptr ? entry->device.get() : nullptr;
}

SimulatedHid::Entry* SimulatedHid::Find(const std::string& path) {
    for (Entry& entry : entries_) {
        if (entry.interface.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

std::unique_ptr<HidLink> SimulatedHid::NewLink() {
    return std::make_unique<SimulatedLink>(*this);
}

EnumerationStatus
SimulatedHid::ForEachInterface(const std::function<bool(const HidInterface&)>& visit) {
    std::vector<HidInterface> present;
    {
        const std::lock_guard lock(mutex_);
        if (enumerationFails_) {
            return EnumerationStatus::Failed;
        }
        for (const Entry& entry : entries_) {
            present.push_back(entry.interface);
        }
    }
    for (const HidInterface& interface : present) {
        if (!visit(interface)) {
            break;
        }
    }
    return EnumerationStatus::Complete;
}

} // namespace corvale
