// SPDX-License-Identifier: MIT
#include "messages/Messages.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace corvale {
namespace {

TEST(PageLines, ArePlainDecimalCountingPagesFromZero) {
    EXPECT_EQ(PageWrittenLine(0, 3), "Page written: 0/3");
    // The last of 1536 pages has index 1535, and four digits are enough to show a thousands
    // separator if one crept in.
    EXPECT_EQ(PageWrittenLine(1535, 1536), "Page written: 1535/1536");
    EXPECT_EQ(PageWriteErrorLine(5, 10), "Page write error: 5/10");
}

TEST(Descriptions, TellEveryPageFailureApart) {
    const std::set<std::string> texts{
        Describe(PageResult::Refused),      Describe(PageResult::WriteFailed),
        Describe(PageResult::NoAnswer),     Describe(PageResult::ShortAnswer),
        Describe(PageResult::DeviceGone),   Describe(PageResult::ReadFailed),
        Describe(PageResult::AnsweredTwice)};
    // The set drops equal texts, so two results sharing one description would leave 6; a failure
    // added above raises this count too.
    EXPECT_EQ(texts.size(), 7u);
}

} // namespace
} // namespace corvale
