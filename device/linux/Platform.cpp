// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "device/linux/HidrawLink.h"
#include "device/linux/Sysfs.h"

namespace corvale {

namespace {

class HidrawBackend final : public HidBackend {
public:
    HidEnumerator& Enumerator() override { return enumerator_; }
    std::unique_ptr<HidLink> NewLink() override { return std::make_unique<hidraw::HidrawLink>(); }

private:
    hidraw::SysfsEnumerator enumerator_;
};

} // namespace

std::unique_ptr<HidBackend> MakeSystemBackend() {
    return std::make_unique<HidrawBackend>();
}

} // namespace corvale
