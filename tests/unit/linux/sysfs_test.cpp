// SPDX-License-Identifier: MIT
#include "device/linux/Sysfs.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvale::hidraw {
namespace {

// Checks how hidraw nodes are found through sysfs, from the text of one uevent file up to the
// listing of all nodes. The first half hands uevent text straight to the parser. The second builds
// a small class/hidraw tree in a temporary directory and runs the enumerator on it, so the result
// does not depend on the devices plugged in.
struct UeventCase {
    const char* name;
    std::string uevent;
    std::optional<UsbIds> ids; // nullopt: no usable HID_ID
};

class Uevent : public ::testing::TestWithParam<UeventCase> {};

TEST_P(Uevent, GivesTheUsbNumbersOfItsHidIdLine) {
    const UeventCase& c = GetParam();
    const std::optional<HidId> id = ParseUeventHidId(c.uevent);
    // Text that does not parse and numbers that do not fit USB both end as nullopt, so a row does
    // not tell which step refused it.
    EXPECT_EQ(id ? UsbIdsOf(*id) : std::nullopt, c.ids);
}

// HID_ID is bus, vendor and product in hex, split by colons. Fields may come without their
// padding: 3:483:1 gives 0x0483 and 0x0001. A ninth digit is refused even when it is a leading
// zero, as in 000000483.
INSTANTIATE_TEST_SUITE_P(
    Lines, Uevent,
    ::testing::Values(
        UeventCase{"Corvale",
                   "DRIVER=hid-generic\nHID_ID=0003:00000483:0000A046\nHID_NAME=Corvale\n",
                   kCorvaleIds},
        UeventCase{"LowerCaseHexWithoutNewline", "HID_ID=0003:00000483:0000a046", kCorvaleIds},
        UeventCase{"ShortFields", "HID_ID=3:483:1\n", UsbIds{0x0483, 0x0001}},
        // Wider than USB's 16 bits: not cut down to a number that matches.
        UeventCase{"VendorWiderThanUsb", "HID_ID=0003:00010483:0000A046\n", std::nullopt},
        UeventCase{"ProductWiderThanUsb", "HID_ID=0003:00000483:0001A046\n", std::nullopt},
        UeventCase{"NoHidIdLine", "DRIVER=hid-generic\nHID_NAME=x\n", std::nullopt},
        UeventCase{"KeyMustStartTheLine", "XHID_ID=0003:00000483:0000A046\n", std::nullopt},
        UeventCase{"MissingField", "HID_ID=0003:00000483\n", std::nullopt},
        UeventCase{"EmptyField", "HID_ID=0003::0000A046\n", std::nullopt},
        UeventCase{"NotHex", "HID_ID=0003:0000048G:0000A046\n", std::nullopt},
        UeventCase{"FieldTooLong", "HID_ID=0003:000000483:0000A046\n", std::nullopt},
        UeventCase{"TrailingJunk", "HID_ID=0003:00000483:0000A046 x\n", std::nullopt},
        UeventCase{"Empty", "", std::nullopt}),
    test::CaseName{});

class SysfsTree : public ::testing::Test {
protected:
    void AddNode(const std::string& name, const std::optional<std::string>& uevent) {
        const std::filesystem::path device = root / "class" / "hidraw" / name / "device";
        std::filesystem::create_directories(device);
        if (uevent) {
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before a test enumerates.
            std::ofstream(device / "uevent") << *uevent;
        }
    }

    std::vector<HidInterface> Enumerate(Enumeration& status) {
        SysfsEnumerator enumerator(root, "/dev");
        std::vector<HidInterface> seen;
        status = enumerator.ForEachInterface([&](const HidInterface& candidate) {
            seen.push_back(candidate);
            // true asks for the next interface, so the whole tree is collected.
            return true;
        });
        return seen;
    }

    test::TempDir dir;
    // Built from dir, so dir must stay declared before it. The directory itself appears only with
    // the first AddNode.
    std::filesystem::path root = dir.PathOf("sys");
};

TEST_F(SysfsTree, ListsHidrawNodesInAscendingNumber) {
    AddNode("hidraw10", "HID_ID=0003:00000483:0000A046\n");
    AddNode("hidraw2", "HID_ID=0003:0000046D:0000C077\n");
    AddNode("hidraw0", std::nullopt); // vanished: no uevent left
    AddNode("hidrawX", "HID_ID=0003:00000483:0000A046\n");
    AddNode("input3", "HID_ID=0003:00000483:0000A046\n");
    Enumeration status = Unexpected{EnumerationFailure::SystemFailed()};

    // The status starts out as a failure, so the check below passes only if the enumeration itself
    // reported success.
    const std::vector<HidInterface> seen = Enumerate(status);

    EXPECT_TRUE(status.has_value());
    ASSERT_EQ(seen.size(), 3u);
    // Sorted by number, not as text, which would put hidraw10 before hidraw2. hidrawX and input3
    // are left out by name, although their uevent is valid.
    EXPECT_EQ(seen[0].path, "/dev/hidraw0");
    // A node without a uevent is still listed, only without numbers.
    EXPECT_FALSE(seen[0].ids.has_value());
    EXPECT_EQ(seen[1].path, "/dev/hidraw2");
    EXPECT_EQ(seen[1].ids, (UsbIds{0x046D, 0xC077}));
    EXPECT_EQ(seen[2].path, "/dev/hidraw10");
    EXPECT_EQ(seen[2].ids, kCorvaleIds);
}

TEST_F(SysfsTree, NoHidrawClassMeansNoInterfaces) {
    Enumeration status = Unexpected{EnumerationFailure::SystemFailed()};
    // No node was added, so even the root is absent; that is an empty listing, not a failure.
    EXPECT_TRUE(Enumerate(status).empty());
    EXPECT_TRUE(status.has_value());
}

TEST_F(SysfsTree, StopsWhenTheVisitorIsDone) {
    AddNode("hidraw0", "HID_ID=0003:00000483:0000A046\n");
    AddNode("hidraw1", "HID_ID=0003:00000483:0000A046\n");
    SysfsEnumerator enumerator(root, "/dev");
    int visits = 0;
    // The first visit makes the test 1 < 1, which is false and ends the walk before hidraw1.
    // Stopping early still counts as success.
    EXPECT_TRUE(
        enumerator.ForEachInterface([&](const HidInterface&) { return ++visits < 1; }).has_value());
    EXPECT_EQ(visits, 1);
}

} // namespace
} // namespace corvale::hidraw
