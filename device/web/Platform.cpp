// SPDX-License-Identifier: MIT
#include "device/HidDevice.h"
#include "device/web/WebHidLink.h"

namespace corvale {

namespace {

class WebHidBackend final : public HidBackend {
public:
    HidEnumerator& Enumerator() override { return enumerator_; }
    std::unique_ptr<HidLink> NewLink() override { return std::make_unique<webhid::WebHidLink>(); }

private:
    webhid::WebHidEnumerator enumerator_;
};

} // namespace

std::unique_ptr<HidBackend> MakeSystemBackend() {
    return std::make_unique<WebHidBackend>();
}

} // namespace corvale
