// SPDX-License-Identifier: MIT
// The command line itself: what is refused before any device is touched,
// --help, --version, and words that look like options.
#include "cli/CommandLine.h"
#include "CorvaleFlashTest.h"
#include "tests/support/CaseName.h"
#include "tests/support/PageLines.h"

namespace corvale::cli {
namespace {

using namespace flash_test;

using test::PageLines;

// Runs whole command lines through the shared fixture and checks exit codes and the text captured
// from stdout and stderr. Each UsageCase is run twice, once as written and once with --json in
// front, so that a refusal gives the same reason to a person and to a program. Each HelpCase is
// laid out at several console widths and searched for words that must appear and words that must
// not. The other tests cover the version text, the word wrapping behind narrow pages, and words
// that could be mistaken for options.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string outContains;
    std::string errContains = {};
};

// Adds only the parameter interface, since the CorvaleFlash fixture already brings the test base
// class; TestWithParam would bring in a second one.
class CommandLine : public CorvaleFlash, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLine, IsCheckedBeforeAnyDeviceIsTouched) {
    const UsageCase& c = GetParam();
    EXPECT_EQ(Run(c.args), c.exitCode);
    // Searching for an empty string succeeds at position 0, so a row that leaves its texts empty
    // is checked by its exit code and by the device staying untouched.
    EXPECT_NE(out.str().find(c.outContains), std::string::npos) << out.str();
    // A discovery line such as "Corvale found." would show that the command had gone looking for a
    // device before its arguments were checked.
    EXPECT_EQ(out.str().find(" found."), std::string::npos);
    EXPECT_TRUE(device.ReceivedReports().empty());
    if (c.exitCode != 0) {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
}

// A program reading JSON hears why its command line was refused, as a
// person reads it on stderr; an answer (help, version) carries no error.
TEST_P(CommandLine, RefusalReachesTheJsonEnd) {
    const UsageCase& c = GetParam();
    std::vector<std::string> args = c.args;
    // Goes ahead of the row's own words, so NoCommand turns into a lone --json and the other rows
    // keep their order.
    args.insert(args.begin(), "--json");
    EXPECT_EQ(Run(args), c.exitCode);
    const Json end = Events().back();
    EXPECT_EQ(end.at("event"), "end");
    // Asserts rather than expects, because the lookup of "error" further down relies on the key
    // being there.
    ASSERT_EQ(end.contains("error"), c.exitCode != 0) << end.dump();
    if (c.exitCode == 0) {
        return;
    }
    // The JSON error is the stderr message without its "corvale-flash: " prefix; adding the prefix
    // back must give text found on stderr.
    EXPECT_NE(err.str().find("corvale-flash: " + end.at("error").get<std::string>()),
              std::string::npos)
        << err.str();
}

// Rows ending in 64 are refusals and rows ending in 0 are answers. The numeric rows sit just
// outside or far outside a range: 0 is below the minimum of 1, 3600.5 is half a second past 3600,
// and 99999999999 does not fit in 32 bits. In each the message must quote the word as it was
// typed, "5s" included, rather than a converted number.
INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLine,
    ::testing::Values(
        UsageCase{"NoCommand", {}, 64, ""}, UsageCase{"WriteWithoutFile", {"write"}, 64, ""},
        UsageCase{"UnknownOption", {"--bogus", "write", "x.bin"}, 64, ""},
        UsageCase{"UnknownCommand", {"frobnicate"}, 64, ""},
        UsageCase{"ZeroTimeout",
                  {"--timeout", "0", "write", "x.bin"},
                  64,
                  "",
                  "--timeout: '0' is not a number of milliseconds from 1 to 600000"},
        UsageCase{"WaitTooLong",
                  {"--wait", "3600.5", "list"},
                  64,
                  "",
                  "--wait: '3600.5' is not a number of seconds from 0 to 3600"},
        // A word that is no number is told as one out of range is, not in
        // the parser's words.
        UsageCase{"JobsNoNumber",
                  {"station", "--jobs", "abc", "x.bin"},
                  64,
                  "",
                  "--jobs: 'abc' is not a number of boards from 1 to 64"},
        UsageCase{"TimeoutWithAUnit",
                  {"--timeout=5s", "write", "x.bin"},
                  64,
                  "",
                  "--timeout: '5s' is not a number of milliseconds from 1 to 600000"},
        UsageCase{"TimeoutPastAnyInteger",
                  {"write", "--timeout", "99999999999", "x.bin"},
                  64,
                  "",
                  "--timeout: '99999999999' is not a number of milliseconds from 1 to 600000"},
        UsageCase{"WaitNoNumber",
                  {"--wait", "soon", "list"},
                  64,
                  "",
                  "--wait: 'soon' is not a number of seconds from 0 to 3600"},
        UsageCase{"OptionThatChangesNothing",
                  {"list", "--format", "raw"},
                  64,
                  "",
                  "--format changes nothing for list"},
        UsageCase{"FaultThatChangesNothing",
                  {"--simulate=refuse:3", "enter-bootloader"},
                  64,
                  "",
                  "--simulate: refuse:3 changes nothing for enter-bootloader"},
        UsageCase{"SimulateForACommandWithoutDevices",
                  {"--simulate=refuse:3", "info", "x.bin"},
                  64,
                  "",
                  "--simulate changes nothing for info"},
        UsageCase{"SlowListing",
                  {"--simulate=devices:2,slow:20ms", "list"},
                  64,
                  "",
                  "--simulate: slow:20ms changes nothing for list"},
        UsageCase{"StationWaitWithoutRestarts",
                  {"--wait", "5", "station", "x.bin"},
                  64,
                  "",
                  "--wait changes nothing for station without --enter-bootloader"},
        UsageCase{"FormatNoHelpNames", {"--format", "auto", "info", "x.bin"}, 64, "", "auto"},
        UsageCase{"TimeoutNotANumber", {"--timeout", "soon", "write", "x.bin"}, 64, ""},
        UsageCase{"TwoCommands", {"enter-bootloader", "write", "x.bin"}, 64, ""},
        UsageCase{"SerialAndDevice", {"--serial", "A", "--device", "/dev/hidraw3", "list"}, 64, ""},
        UsageCase{"SerialAndAll", {"--serial", "A", "--all", "enter-bootloader"}, 64, ""},
        UsageCase{"HelpListsExitCodes", {"--help"}, 0, "76  a page was refused by the device"},
        UsageCase{"Version", {"--version"}, 0, "corvale-flash "}),
    test::CaseName{});

TEST_F(CorvaleFlash, VersionStatesTheLicenceOnALineOfItsOwn) {
    ASSERT_EQ(Run({"--version"}), 0);
    const Lines lines = Out();
    // An assertion, since the two lines are indexed right after it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("corvale-flash ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("MIT licence", 0), 0u);
}

TEST(Wrapped, BreaksAtSpacesWithinTheWidthAndIndentsTheRest) {
    // The prefix takes 7 of the 20 columns and leaves 13. "one two three" is exactly 13
    // characters, so it fills the line to its last column, and "four" starts the next one behind 7
    // spaces. "four five six" is 13 again, which pushes "seven" onto a third line.
    const std::string text = Wrapped("  --x  ", "one two three four five six seven", 20);
    EXPECT_EQ(text, "  --x  one two three\n       four five six\n       seven\n");
    // A word longer than the line stands alone rather than being cut.
    EXPECT_EQ(Wrapped("", "a abcdefghijklmnopqrstuvwxyz b", 20),
              "a\nabcdefghijklmnopqrstuvwxyz\nb\n");
}

// What a help page must contain and what it must leave out; an option in leavesOut is one that the
// command does not take, or a section that belongs to the program's page.
struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shows;
    std::vector<std::string> leavesOut;
};

class Help : public CorvaleFlash, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(Help, FitsTheWidthAndListsTheCommandsOwnOptions) {
    const HelpCase& c = GetParam();
    for (const int width : {60, 80, 132}) {
        // Emptied for each width; otherwise text left from the page before could satisfy a search
        // that the current page fails.
        out.str("");
        // The width is the reason for a console built here and a direct call to RunCorvaleFlash
        // instead of the fixture's Run.
        const Console console{out, err, false, false, width};
        ASSERT_EQ(RunCorvaleFlash(c.args, console), 0);
        const std::string help = out.str();
        for (const std::string& line : SplitLines(help)) {
            // A line may be exactly as wide as the console. size() counts bytes, which equals
            // columns as long as the help is plain ASCII.
            EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
        }
        for (const std::string& shown : c.shows) {
            // The phrase has to sit on one line at all three widths: a line break inside it at 60
            // columns would make the search fail.
            EXPECT_NE(help.find(shown), std::string::npos) << shown << " in\n" << help;
        }
        for (const std::string& left : c.leavesOut) {
            EXPECT_EQ(help.find(left), std::string::npos) << left << " in\n" << help;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pages, Help, ::testing::Values(
    HelpCase{"Program", {"--help"},
             {"Usage: corvale-flash [OPTIONS] COMMAND", "write FILE", "udev-rule", "--simulate[=FAULTS]",
              "Exit codes:", "130 interrupted"}, {}},
    HelpCase{"Write", {"write", "--help"},
             {"Usage: corvale-flash write [OPTIONS] FILE", "--format FORMAT", "--timeout MS",
              "--serial SN", "--quiet", "refuse:N", "twice:N", "devices:K"}, {"Exit codes:\n"}},
    HelpCase{"EnterBootloaderTakesTheBusFaultsOnly", {"enter-bootloader", "--help"},
             {"--simulate[=FAULTS]", "devices:K"}, {"refuse:N", "vanish:N", "slow:Dms", "--format"}},
    HelpCase{"WriteAfterOptions", {"--quiet", "write", "--help"},
             {"Usage: corvale-flash write [OPTIONS] FILE"}, {}},
    HelpCase{"UdevRule", {"udev-rule", "--help"},
             {"Usage: corvale-flash udev-rule [OPTIONS]", "--json"}, {"--timeout", "--format"}},
    HelpCase{"Convert", {"convert", "-h"},
             {"Usage: corvale-flash convert [OPTIONS] IN OUT", "- for standard output", "--fill BYTE"},
             {"--serial"}}),
    test::CaseName{});
// clang-format on

TEST_F(CorvaleFlash, AWordSpelledLikeJsonIsNotTheJsonOption) {
    // --serial takes the next word as its value, whatever it looks like, so the command searches
    // for a serial number spelled "--json" and finds none.
    EXPECT_EQ(Run({"--serial", "--json", "list"}), 69);
    // Empty output shows that JSON mode stayed off, as it would have put its end event here.
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("serial number --json"), std::string::npos) << err.str();

    // Only stderr needs clearing: stdout was just seen to be empty, so the first line of the next
    // run is at index 0.
    err.str("");
    // The file carries the option's name, and the "--" in front of it makes the word an operand.
    // Its 10 bytes fit in one page.
    const std::string file = dir.Write("--json", Bytes(10, 1));
    EXPECT_EQ(Run({"write", "--", file}), 0);
    EXPECT_EQ(Out().at(0), "Image: raw, 10 bytes, 1 page.");
}

// The value of --simulate is optional and is joined with '=', so a fault given as a separate word
// is not taken as its value. The message repeats the user's own fault in the form that works, and
// the refusal comes although this test creates no a.bin.
TEST_F(CorvaleFlash, FaultsGivenAsAWordOfTheirOwnAreExplained) {
    EXPECT_EQ(Run({"--simulate", "refuse:3", "write", "a.bin"}), 64);
    EXPECT_NE(err.str().find("faults go after '=': --simulate=refuse:3"), std::string::npos)
        << err.str();
}

} // namespace
} // namespace corvale::cli
