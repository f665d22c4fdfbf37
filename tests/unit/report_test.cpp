// SPDX-License-Identifier: MIT
#include "protocol/Report.h"
#include "tests/support/CaseName.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <numeric>

namespace corvale {
namespace {

using Page = std::array<std::uint8_t, kPageSize>;

// A whole report from the bytes that are not zero.
Report ReportWith(const std::map<std::size_t, std::uint8_t>& nonZero) {
    // The braces zero the whole report. Without them the bytes that the map does not name would be
    // indeterminate, and comparing reports would be meaningless.
    Report report{};
    for (const auto& [offset, value] : nonZero) {
        // at() checks the offset, so a wrong one in a table row throws instead of writing past the
        // report.
        report.at(offset) = value;
    }
    return report;
}

Page Filled(std::uint8_t value) {
    Page page;
    page.fill(value);
    return page;
}

Page Counting() {
    Page page;
    std::iota(page.begin(), page.end(), std::uint8_t{0});
    return page;
}

// One page and the bytes expected around it. The map names only the bytes that are not zero, so a
// byte left out of it is expected to be zero.
struct PageReportCase {
    const char* name;
    Page data;
    std::uint16_t pageNumber;
    std::map<std::size_t, std::uint8_t> headerAndChecksum; // bytes 0..3 and 36..37
};

class WritePageReport : public ::testing::TestWithParam<PageReportCase> {};

TEST_P(WritePageReport, HasTheGoldenBytes) {
    const PageReportCase& c = GetParam();
    Report expected = ReportWith(c.headerAndChecksum);
    // The data follows the four header bytes: 32 bytes from offset 4 end at 35, just before the
    // checksum at 36 and 37.
    std::copy(c.data.begin(), c.data.end(), expected.begin() + 4);

    EXPECT_EQ(BuildWritePageReport(c.data, c.pageNumber), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WritePageReport,
    ::testing::Values(
        PageReportCase{"ZeroPageZeroData", Filled(0x00), 0, {{1, 0xFE}}},
        PageReportCase{
            "AllOnesChecksumIs0x1FE0", Filled(0xFF), 0, {{1, 0xFE}, {36, 0xE0}, {37, 0x1F}}},
        PageReportCase{
            "Page258IsLowByteFirst", Filled(0x00), 258, {{1, 0xFE}, {2, 0x02}, {3, 0x01}}},
        PageReportCase{"CountingDataKeepsOrder",
                       Counting(),
                       0x1234,
                       {{1, 0xFE}, {2, 0x34}, {3, 0x12}, {36, 0xF0}, {37, 0x01}}},
        PageReportCase{"LastPossiblePage",
                       Filled(0x01),
                       0xFFFF,
                       {{1, 0xFE}, {2, 0xFF}, {3, 0xFF}, {36, 0x20}}}),
    test::CaseName{});

TEST(CommandReport, CarriesOnlyTheCommandCode) {
    // The whole report is compared, so page number, data and checksum must all stay zero in a
    // command.
    EXPECT_EQ(BuildCommandReport(kCmdEnterBootloader), ReportWith({{1, 0xFF}}));
    EXPECT_EQ(BuildCommandReport(kCmdEndOfTransfer), ReportWith({{1, 0xFD}}));
}

TEST(PageChecksum, IsTheSixteenBitSumOfTheData) {
    EXPECT_EQ(PageChecksum(Filled(0x00)), 0);
    // 32 bytes of 255 add up to 8160, or 0x1FE0, which the golden report above stores low byte
    // first as E0 1F. The sum needs more than eight bits.
    EXPECT_EQ(PageChecksum(Filled(0xFF)), 8160);
    // 0 + 1 + ... + 31 = 496, or 0x01F0.
    EXPECT_EQ(PageChecksum(Counting()), 496);
}

struct AnswerCase {
    const char* name;
    std::map<std::size_t, std::uint8_t> bytes;
    std::uint8_t fill; // every byte not named in `bytes`
    bool accepted;
};

class AnswerJudgement : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerJudgement, LooksOnlyAtByteTwo) {
    const AnswerCase& c = GetParam();
    Report answer;
    // The fill comes first, as it would otherwise overwrite the bytes the row names.
    answer.fill(c.fill);
    for (const auto& [offset, value] : c.bytes) {
        answer.at(offset) = value;
    }
    EXPECT_EQ(IsPageAccepted(answer), c.accepted);
}

// The fill makes the other bytes as misleading as possible: in the last row they all hold 0xFF,
// yet 0xFE in byte two is still no acceptance.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerJudgement,
    ::testing::Values(
        AnswerCase{"AckInByteTwo", {{2, 0xFF}}, 0x00, true},
        AnswerCase{"AckWhateverTheOtherBytesHold", {{0, 0x07}, {1, 0x00}, {2, 0xFF}}, 0x5A, true},
        AnswerCase{"AckInByteOneOnly", {{1, 0xFF}, {2, 0x00}}, 0x00, false},
        AnswerCase{"AlmostAck", {{1, 0xFF}, {2, 0xFE}}, 0xFF, false}),
    test::CaseName{});

} // namespace
} // namespace corvale
