// SPDX-License-Identifier: MIT
// Whether this process can make a window. Wine starts its desktop for the
// first process that needs one and waits a fixed 10 s for it; on a busy
// machine that is too short, and the session is left with a desktop no
// window can ever be made on. The test probes ask this before a test needs
// a window (tests/support/wine-desktop.sh).
#pragma once

#include <windows.h>

namespace corvale::test {

inline bool CanMakeWindow() {
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        return false;
    }
    DestroyWindow(window);
    return true;
}

} // namespace corvale::test
