#include "device/HidDevice.h"
#include "device/linux/HidrawLink.h"
#include "device/linux/Sysfs.h"

namespace corvale {

std::unique_ptr<HidEnumerator> MakeSystemEnumerator() {
    return std::make_unique<hidraw::SysfsEnumerator>();
}

std::unique_ptr<HidLink> MakeSystemLink() {
    return std::make_unique<hidraw::HidrawLink>();
}

} // namespace corvale
