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

bool WaitInSlices(std::chrono::steady_clock::time_point deadline, const DeviceLink::WaitHook& hook,
                  const std::function<bool(std::chrono::milliseconds)>& waitOnce) {
    for (;;) {
        if (waitOnce(NextWaitSlice(deadline, hook))) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (hook) {
            hook();
        }
    }
}

bool SleepUntil(std::chrono::steady_clock::time_point deadline, const DeviceLink::WaitHook& hook,
                const std::function<bool(std::chrono::steady_clock::duration)>& sleep) {
    using Clock = std::chrono::steady_clock;
    // A sleep may end early (MinGW's rounds a part of a millisecond down to
    // nothing), so the hook goes by the clock, not by the count of sleeps.
    auto hookDue = Clock::now() + DeviceLink::kWaitHookInterval;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        if (hook && now >= hookDue) {
            hook();
            hookDue = Clock::now() + DeviceLink::kWaitHookInterval;
            continue; // the hook took time of its own
        }
        if (!sleep((hook ? std::min(deadline, hookDue) : deadline) - now)) {
            return false;
        }
    }
}

void DeviceLink::Pause(std::chrono::microseconds duration) {
    SleepUntil(std::chrono::steady_clock::now() + duration, waitHook_, [](auto slice) {
        std::this_thread::sleep_for(slice);
        return true;
    });
}

} // namespace corvale
