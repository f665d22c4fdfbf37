// SPDX-License-Identifier: MIT
#include "device/windows/DeviceNotifications.h"

#include <gtest/gtest.h>

namespace corvale::winhid {
namespace {

// The system takes the registration (Wine too), and a wait with no device
// coming or going ends at its timeout and says so; the listener's thread
// and window go with the monitor.
TEST(DeviceNotifications, WaitOutTheirTimeoutWhenNothingChanges) {
    for (int monitor = 0; monitor < 2; ++monitor) {
        const std::unique_ptr<HidChangeMonitor> notifications = DeviceNotifications::Open();
        ASSERT_NE(notifications, nullptr);
        EXPECT_FALSE(notifications->WaitForChange(std::chrono::milliseconds{20}));
    }
}

} // namespace
} // namespace corvale::winhid
