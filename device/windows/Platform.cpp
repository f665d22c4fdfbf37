// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "device/windows/SetupApiEnumerator.h"
#include "device/windows/WinHidLink.h"

namespace corvale {

namespace {

class WindowsHidBackend final : public HidBackend {
public:
    HidEnumerator& Enumerator() override { return enumerator_; }
    std::unique_ptr<HidLink> NewLink() override { return std::make_unique<winhid::WinHidLink>(); }

private:
    winhid::SetupApiEnumerator enumerator_;
};

} // namespace

std::unique_ptr<HidBackend> MakeSystemBackend() {
    return std::make_unique<WindowsHidBackend>();
}

} // namespace corvale
