// SPDX-License-Identifier: MIT
// HID interfaces as Windows' setup interface lists them: the present
// devices of the HID interface class, each interface with the hardware IDs
// of its own device element and its device path.
#pragma once

#include "device/HidDevice.h"

namespace corvale::winhid {

class SetupApiEnumerator final : public HidEnumerator {
public:
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override;
};

} // namespace corvale::winhid
