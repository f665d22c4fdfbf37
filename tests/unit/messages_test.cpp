// SPDX-License-Identifier: MIT
#include "messages/Messages.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace corvale {
namespace {

// Pins the wording of the firmware error boxes, the page progress lines and the page failure
// descriptions. Each row here pairs an error kind with the text and caption its box must show, and
// the parameterized test compares both strings exactly, so a changed full stop already fails. The
// plain tests further down do the same for the progress lines, but ask of the descriptions only
// that they differ.
struct BoxCase {
    const char* name;
    ImageErrorKind kind;
    std::string text;
    std::string caption;
};

class FileErrorBoxText : public ::testing::TestWithParam<BoxCase> {};

TEST_P(FileErrorBoxText, IsTheWindowsOwnWording) {
    const BoxCase& c = GetParam();
    // Every kind gets the same detail, so the rows show where it ends up: Malformed, CutShort and
    // Empty put it in the caption, the other five drop it for a fixed caption.
    const MessageBoxText box = FileErrorBox({c.kind, "line 3: bad checksum"});
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileErrorBoxText,
    ::testing::Values(
        BoxCase{"CannotOpen", ImageErrorKind::CannotOpen, "File open error.", "File open error"},
        BoxCase{"NotRegularFile", ImageErrorKind::NotRegularFile, "File open error.",
                "File open error"},
        BoxCase{"TooLong", ImageErrorKind::TooLong, "Firmware file error.", "File to long."},
        BoxCase{"LengthUnknown", ImageErrorKind::LengthUnknown, "Firmware file error.",
                "File to long."},
        BoxCase{"ReadError", ImageErrorKind::ReadError, "File read error.", "File read error"},
        // The caption names what is wrong, and where.
        BoxCase{"Malformed", ImageErrorKind::Malformed, "Firmware file error.",
                "line 3: bad checksum"},
        BoxCase{"CutShort", ImageErrorKind::CutShort, "Firmware file error.",
                "line 3: bad checksum"},
        BoxCase{"Empty", ImageErrorKind::Empty, "Firmware file error.", "line 3: bad checksum"}),
    test::CaseName{});

TEST(PageLines, ArePlainDecimalCountingPagesFromZero) {
    EXPECT_EQ(PageWrittenLine(0, 3), "Page written: 0/3");
    // The page number counts from zero and the total does not, so the last of 1536 pages reads
    // 1535/1536.
    EXPECT_EQ(PageWrittenLine(1535, 1536), "Page written: 1535/1536");
    EXPECT_EQ(PageWriteErrorLine(5, 10), "Page write error: 5/10");
}

TEST(Descriptions, TellEveryPageFailureApart) {
    const std::set<std::string> texts{
        Describe(PageResult::Refused),      Describe(PageResult::WriteFailed),
        Describe(PageResult::NoAnswer),     Describe(PageResult::ShortAnswer),
        Describe(PageResult::DeviceGone),   Describe(PageResult::ReadFailed),
        Describe(PageResult::AnsweredTwice)};
    // A set drops equal strings, so all seven remain only if no two results share a text.
    EXPECT_EQ(texts.size(), 7u);
}

} // namespace
} // namespace corvale
