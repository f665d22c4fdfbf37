// SPDX-License-Identifier: MIT
#include "protocol/DeviceLink.h"

#include <algorithm>
#include <thread>

namespace corvale {

std::chrono::milliseconds NextWaitSlice(std::chrono::steady_clock::time_point deadline,
                                        const DeviceLink::WaitHook& hook) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto slice = hook ? std::min(left, DeviceLink::kWaitHookInterval) : left;
    return std::max(slice, std::chrono::milliseconds{0});
}

void DeviceLink::Pause(std::chrono::microseconds duration) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    // The hook once a whole interval has gone by, never sooner: a sleep may
    // end early (MinGW's rounds a part of a millisecond down to nothing).
    auto hookDue = Clock::now() + kWaitHookInterval;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return;
        }
        if (waitHook_ && now >= hookDue) {
            waitHook_();
            hookDue = Clock::now() + kWaitHookInterval;
            continue; // the hook took time of its own
        }
        std::this_thread::sleep_for((waitHook_ ? std::min(deadline, hookDue) : deadline) - now);
    }
}

} // namespace corvale
