// SPDX-License-Identifier: MIT
#include "device/HardwareIds.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using Ids = std::vector<std::string>;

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
    EXPECT_TRUE(ParseHardwareIdList(nullptr, 16).empty());
}

} // namespace
} // namespace corvale
