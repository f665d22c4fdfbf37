// SPDX-License-Identifier: MIT
#include "sim/SimulatedHid.h"

namespace corvale {

// A link that opens a simulated device by its path and forwards every
// exchange to it, lending it the link's timeout.
class SimulatedLink final : public HidLink {
public:
    explicit SimulatedLink(SimulatedHid& hid) : hid_(hid) {}

    OpenResult Open(const std::string& path) override {
        Close();
        const Expected<VirtualDevice*, OpenError> device = hid_.Open(path);
        if (!device) {
            return Unexpected{device.error()};
        }
        device_ = *device;
        return {};
    }
    void Close() override { device_ = nullptr; }
    bool IsOpen() const override { return device_ != nullptr; }

    LinkResult WriteReport(const Report& report) override {
        return Forward([&](VirtualDevice& device) { return device.WriteReport(report); });
    }
    LinkResult ReadReport(Report& report) override {
        return Forward([&](VirtualDevice& device) { return device.ReadReport(report); });
    }
    std::size_t DropQueuedAnswers() override {
        return device_ != nullptr ? device_->DropQueuedAnswers() : 0;
    }

private:
    template <class Exchange> LinkResult Forward(Exchange exchange) {
        if (device_ == nullptr) {
            return Unexpected{LinkFailure::NotOpen};
        }
        device_->SetTimeout(Timeout());
        device_->SetWaitHook(GetWaitHook());
        return exchange(*device_);
    }

    SimulatedHid& hid_;
    VirtualDevice* device_ = nullptr;
};

Expected<VirtualDevice*, OpenError> SimulatedHid::Open(const std::string& path) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Find(path);
    if (entry == nullptr) {
        return Unexpected{OpenError{OpenFailure::NotFound, "No such device"}};
    }
    if (entry->refusal) {
        return Unexpected{*entry->refusal};
    }
    return entry->device.get();
}

VirtualDevice& SimulatedHid::AddDevice(const std::string& path, UsbIds ids,
                                       const std::string& serial) {
    const std::lock_guard lock(mutex_);
    Entry entry;
    entry.listing.ids = ids;
    entry.listing.path = path;
    entry.listing.serial = serial;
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
        entry->refusal = OpenError{failure, std::move(reason)};
    }
}

VirtualDevice* SimulatedHid::DeviceAt(const std::string& path) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Find(path);
    return entry != nullptr ? entry->device.get() : nullptr;
}

SimulatedHid::Entry* SimulatedHid::Find(const std::string& path) {
    for (Entry& entry : entries_) {
        if (entry.listing.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

std::unique_ptr<HidLink> SimulatedHid::NewLink() {
    return std::make_unique<SimulatedLink>(*this);
}

Enumeration SimulatedHid::ForEachInterface(const std::function<bool(const HidInterface&)>& visit) {
    std::vector<HidInterface> present;
    {
        const std::lock_guard lock(mutex_);
        if (enumerationFails_) {
            return Unexpected{EnumerationFailure::SystemFailed()};
        }
        for (const Entry& entry : entries_) {
            present.push_back(entry.listing);
        }
    }
    for (const HidInterface& listing : present) {
        if (!visit(listing)) {
            break;
        }
    }
    return {};
}

} // namespace corvale
