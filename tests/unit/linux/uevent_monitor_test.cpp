// SPDX-License-Identifier: MIT
#include "device/linux/UeventMonitor.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <string>

namespace corvale::hidraw {
namespace {

using namespace std::string_literals;

struct EventCase {
    const char* name;
    std::string message; // NUL-separated, as netlink delivers it
    bool hidraw;
};

class NetlinkEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(NetlinkEvent, IsAboutAHidrawNodeOrNot) {
    EXPECT_EQ(IsHidrawEvent(GetParam().message), GetParam().hidraw);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Messages, NetlinkEvent, ::testing::Values(
    EventCase{"KernelAdd", "add@/devices/virtual/misc/uhid/0003:0483:A046.0001/hidraw/hidraw3\0ACTION=add\0DEVPATH=/devices/virtual/misc/uhid/0003:0483:A046.0001/hidraw/hidraw3\0SUBSYSTEM=hidraw\0MAJOR=240\0MINOR=3\0DEVNAME=hidraw3\0SEQNUM=2231"s, true},
    EventCase{"KernelRemoveLastField", "remove@/devices/x/hidraw/hidraw3\0ACTION=remove\0SUBSYSTEM=hidraw"s, true},
    EventCase{"UdevHeaderThenFields", "libudev\0\xfe\xed\xca\xfe\x28\0\0\0ACTION=add\0SUBSYSTEM=hidraw\0DEVNAME=/dev/hidraw3\0"s, true},
    EventCase{"OtherSubsystem", "add@/devices/x/input/input9\0ACTION=add\0SUBSYSTEM=input\0"s, false},
    EventCase{"LongerName", "add@/x\0ACTION=add\0SUBSYSTEM=hidrawish\0"s, false},
    EventCase{"InsideAnotherField", "add@/x\0HID_NAME=SUBSYSTEM=hidraw board\0SUBSYSTEM=usb\0"s, false},
    EventCase{"Empty", ""s, false}), test::CaseName{});
// clang-format on

// Where the system lets this process listen, a wait with nothing happening
// on the bus ends at its timeout and says so.
TEST(UeventMonitor, WaitsOutItsTimeoutWhenNothingChanges) {
    const std::unique_ptr<HidChangeMonitor> monitor = UeventMonitor::Open();
    if (!monitor) {
        GTEST_SKIP() << "this system lets no process listen to its device events here";
    }
    EXPECT_FALSE(monitor->WaitForChange(std::chrono::milliseconds{20}));
}

} // namespace
} // namespace corvale::hidraw
