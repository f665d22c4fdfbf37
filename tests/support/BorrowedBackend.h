// SPDX-License-Identifier: MIT
// Lends a test's own simulated devices to a program that takes ownership of
// its backend (corvale-flash makes one per run).
#pragma once

#include "device/HidDevice.h"

#include <memory>

namespace corvale::test {

class BorrowedBackend final : public HidBackend {
public:
    explicit BorrowedBackend(HidBackend& inner) : inner_(inner) {}
    HidEnumerator& Enumerator() override { return inner_.Enumerator(); }
    std::unique_ptr<HidLink> NewLink() override { return inner_.NewLink(); }
    std::unique_ptr<HidChangeMonitor> NewChangeMonitor() override {
        return inner_.NewChangeMonitor();
    }

private:
    HidBackend& inner_;
};

} // namespace corvale::test
