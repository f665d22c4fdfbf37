// SPDX-License-Identifier: MIT
#include "device/HardwareIds.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <optional>

namespace corvale {
namespace {

using Ids = std::vector<std::string>;

// Checks two readings of a hardware ID list, a run of NUL-terminated strings closed by an empty
// one: splitting it into its IDs, and finding the USB numbers in it. Each reading has a case
// struct, a parameterized suite and one test body, so a new case is one more row. Both bodies pass
// a pointer and a length, since a list may hold NULs or lack its final ones.
struct ListCase {
    const char* name;
    std::string bytes; // may hold NULs
    Ids ids;
};

class HardwareIdList : public ::testing::TestWithParam<ListCase> {};

TEST_P(HardwareIdList, StaysWithinItsBuffer) {
    const ListCase& c = GetParam();
    // Copied to a buffer of exactly the list's size, so that a read past it
    // is caught by the sanitizers.
    const std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(ParseHardwareIdList(buffer.data(), buffer.size()), c.ids);
}

using namespace std::string_literals;

// The s suffix keeps the embedded NULs: a plain literal would become a string cut at the first
// one. "A\0B\0"s is four bytes, and B counts though no empty string follows it. In "A\0\0B\0\0"s
// the second NUL is that empty string, so B is left out.
INSTANTIATE_TEST_SUITE_P(
    Lists, HardwareIdList,
    ::testing::Values(
        ListCase{"TwoIds",
                 "HID\\VID_0483&PID_A046&REV_0200\0HID\\VID_0483&PID_A046\0\0"s,
                 {"HID\\VID_0483&PID_A046&REV_0200", "HID\\VID_0483&PID_A046"}},
        ListCase{"MissingFinalNuls", "HID\\VID_0483&PID_A046"s, {"HID\\VID_0483&PID_A046"}},
        ListCase{"OneFinalNul", "A\0B\0"s, {"A", "B"}},
        ListCase{"StopsAtTheEmptyString", "A\0\0B\0\0"s, {"A"}}, ListCase{"Empty", ""s, {}},
        ListCase{"OnlyNul", "\0"s, {}}),
    test::CaseName{});

TEST(HardwareIdListNull, NoBufferMeansNoIds) {
    // The length claims 16 bytes, but the null pointer must win over it.
    EXPECT_TRUE(ParseHardwareIdList(nullptr, 16).empty());
}

struct FirstIdCase {
    const char* name;
    std::string list; // as the system hands it over, NULs included
    // nullopt when the first ID has no complete pair, as with the three digits of VID_483
    std::optional<UsbIds> ids;
};

class FirstHardwareId : public ::testing::TestWithParam<FirstIdCase> {};

TEST_P(FirstHardwareId, NamesTheDevicesUsbNumbers) {
    // Rows without the s suffix hold no NUL, so the buffer ends right after the last character and
    // only the size can stop the search.
    const std::vector<char> buffer(GetParam().list.begin(), GetParam().list.end());
    EXPECT_EQ(UsbIdsOfHardwareIdList(buffer.data(), buffer.size()), GetParam().ids);
}

// A Corvale is whatever holds the pattern anywhere, in any case; any other
// device is named by its first VID_&PID_ pair.
INSTANTIATE_TEST_SUITE_P(
    Ids, FirstHardwareId,
    ::testing::Values(
        FirstIdCase{"UpperCase", "HID\\VID_0483&PID_A046&REV_0200", kCorvaleIds},
        FirstIdCase{"LowerCase", "hid\\vid_0483&pid_a046&rev_0200", kCorvaleIds},
        FirstIdCase{"PatternAnywhere", "HID\\VID_0483&PID_A0461", kCorvaleIds},
        FirstIdCase{"WineInterfaceStyle", "HID\\VID_0483&PID_A046\\0&0000&0&0", kCorvaleIds},
        FirstIdCase{"OtherProduct", "HID\\VID_0483&PID_A047", UsbIds{0x0483, 0xA047}},
        FirstIdCase{"Mouse", "HID\\VID_046D&PID_C077&REV_7200", UsbIds{0x046D, 0xC077}},
        FirstIdCase{"PairAfterAFalseStart", "HID\\VID_XX\\VID_1234&PID_00ab",
                    UsbIds{0x1234, 0x00AB}},
        FirstIdCase{"ShortVendor", "HID\\VID_483&PID_A046", std::nullopt},
        FirstIdCase{"NoProduct", "HID\\VID_0483", std::nullopt},
        FirstIdCase{"NotUsb", "ACPI\\PNP0C50", std::nullopt},
        FirstIdCase{"Empty", "", std::nullopt},
        FirstIdCase{"OnlyTheFirstIdCounts", "HID\\VID_1234&PID_0001\0HID\\VID_0483&PID_A046\0\0"s,
                    UsbIds{0x1234, 0x0001}},
        FirstIdCase{"CorvaleFirst", "HID\\VID_0483&PID_A046&REV_0200\0HID\\VID_1234&PID_0001\0\0"s,
                    kCorvaleIds},
        FirstIdCase{"NoIdsAtAll", "\0"s, std::nullopt}),
    test::CaseName{});

} // namespace
} // namespace corvale
