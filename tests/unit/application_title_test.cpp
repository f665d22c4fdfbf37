// SPDX-License-Identifier: MIT
#include "tests/support/CaseName.h"
#include "ui/Unit1.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

struct TitleCase {
    const char* name;
    std::string executable;
    std::string title;
};

class ApplicationTitleOf : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleOf, IsTheFileNameCutAtItsFirstDotRestInLowerCase) {
    EXPECT_EQ(ApplicationTitle(GetParam().executable), GetParam().title);
}

// Folders end at either separator: the backslash rows and the /usr/bin row must both give the bare
// file name, whatever system runs the test. corvale-BOOTLOADER starts with a small c and must keep
// it, so the first letter is copied, not raised. An empty name gives an empty title, with no first
// letter to take.
INSTANTIATE_TEST_SUITE_P(
    Executables, ApplicationTitleOf,
    ::testing::Values(TitleCase{"WindowsPath", "C:\\Tools\\CorvaleBootloader.exe",
                                "Corvaleboot"
                                "loader"},
                      TitleCase{"FirstDotCuts", "C:\\x\\Corvale.Boot.Loader.exe", "Corvale"},
                      TitleCase{"FirstLetterKept", "/usr/bin/corvale-BOOTLOADER",
                                "corvale-bootloader"},
                      TitleCase{"UpperCaseName", "PROJECT1.EXE", "Project1"},
                      TitleCase{"NoFolder", "Form.exe", "Form"}, TitleCase{"Empty", "", ""}),
    test::CaseName{});

} // namespace
} // namespace corvale
