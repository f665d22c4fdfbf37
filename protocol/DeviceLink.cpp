// SPDX-License-Identifier: MIT
#include "protocol/DeviceLink.h"

#include <algorithm>

namespace corvale {

std::chrono::milliseconds NextWaitSlice(std::chrono::steady_clock::time_point deadline,
                                        const DeviceLink::WaitHook& hook) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto slice = hook ? std::min(left, DeviceLink::kWaitHookInterval) : left;
    return std::max(slice, std::chrono::milliseconds{0});
}

} // namespace corvale
