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
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        const auto slice =
            waitHook_ ? std::min<std::chrono::steady_clock::duration>(left, kWaitHookInterval)
                      : left;
        std::this_thread::sleep_for(slice);
        if (waitHook_ && std::chrono::steady_clock::now() < deadline) {
            waitHook_();
        }
    }
}

} // namespace corvale
