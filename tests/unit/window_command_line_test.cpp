// SPDX-License-Identifier: MIT
#include "tests/support/CaseName.h"
#include "ui/WindowCommandLine.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using Action = WindowCommandLine::Action;

// Runs a table of argument lists through ParseWindowCommandLine and compares the action, the
// simulation text and the problem message for each. The rows also fix which argument wins when
// several compete. A separate test checks that the usage text names the options and the command
// line program.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    Action action;
    // Holds what follows --simulate=, such as refuse:3. It stays unset when the action is Help,
    // even if --simulate came first.
    std::optional<std::string> simulation;
    std::string problem;
};

class WindowArguments : public ::testing::TestWithParam<LineCase> {};

TEST_P(WindowArguments, AreReadOrRefusedWithTheProblem) {
    const LineCase& c = GetParam();
    // Options in the first list take the next word as their value, so offscreen after -platform is
    // not an unexpected argument. Those in the second stand alone. A joined -style=fusion matches
    // neither and is refused.
    const ToolkitOptions toolkit{{"-platform", "-style"}, {"-reverse"}};

    // Help wins over --version and over an unknown option before it, so parsing cannot settle on
    // the first problem it meets.
    const WindowCommandLine line = ParseWindowCommandLine(c.args, toolkit);

    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.simulation, c.simulation);
    EXPECT_EQ(line.problem, c.problem);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, WindowArguments, ::testing::Values(
    LineCase{"Nothing", {}, Action::OpenWindow, std::nullopt, ""},
    LineCase{"Simulate", {"--simulate"}, Action::OpenWindow, "", ""},
    LineCase{"SimulateFaults", {"--simulate=refuse:3"}, Action::OpenWindow, "refuse:3", ""},
    LineCase{"Help", {"--simulate", "--help"}, Action::Help, std::nullopt, ""},
    LineCase{"ShortHelp", {"-h"}, Action::Help, std::nullopt, ""},
    LineCase{"Version", {"--version"}, Action::Version, std::nullopt, ""},
    LineCase{"ToolkitOptionWithValue", {"-platform", "offscreen", "--simulate"}, Action::OpenWindow, "", ""},
    LineCase{"ToolkitOptionJoinedIsNotTheToolkits", {"-style=fusion"}, Action::Usage, std::nullopt, "unknown option: -style=fusion"},
    LineCase{"HelpAfterABadOption", {"--frobnicate", "--help"}, Action::Help, std::nullopt, ""},
    LineCase{"HelpBeforeTheVersion", {"--version", "-h"}, Action::Help, std::nullopt, ""},
    LineCase{"ToolkitFlag", {"-reverse"}, Action::OpenWindow, std::nullopt, ""},
    LineCase{"ToolkitOptionWithoutItsValue", {"-platform"}, Action::Usage, std::nullopt, "-platform needs a value"},
    LineCase{"UnknownOption", {"--frobnicate"}, Action::Usage, std::nullopt, "unknown option: --frobnicate"},
    LineCase{"SimulateAsTwoWords", {"--simulate", "refuse:3"}, Action::Usage, std::nullopt, "unexpected argument: refuse:3"},
    LineCase{"AFile", {"firmware.bin"}, Action::Usage, std::nullopt, "unexpected argument: firmware.bin"}),
    test::CaseName{});
// clang-format on

TEST(WindowUsage, NamesEveryOptionAndTheCommandLineProgram) {
    const std::string usage = WindowUsage();
    for (const char* shown : {"--simulate[=FAULTS]", "--version", "--help", "corvale-flash"}) {
        // Looks for substrings only, so the wording around them may change; a failure prints the
        // missing one.
        EXPECT_NE(usage.find(shown), std::string::npos) << shown;
    }
}

} // namespace
} // namespace corvale
