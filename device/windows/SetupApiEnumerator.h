// SPDX-License-Identifier: MIT
// HID interfaces as Windows' setup interface lists them: the present
// devices of the HID interface class, each interface with the hardware IDs
// of its own device element and its device path.
#pragma once

#include "device/HidDevice.h"

#include <windows.h>

namespace corvale::winhid {

// {4D1E55B2-F16F-11CF-88CB-001111000030}: the HID device-interface class.
inline constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

class SetupApiEnumerator final : public HidEnumerator {
public:
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override;
};

} // namespace corvale::winhid
