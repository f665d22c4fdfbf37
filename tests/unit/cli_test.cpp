// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"
#include "cli/CorvaleFlash.h"
#include "cli/Output.h"
#include "image/FirmwareImage.h"
#include "sim/SimulatedHid.h"
#include "sim/Simulation.h"
#include "CorvaleFlashTest.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace corvale::cli {
namespace {

using namespace flash_test;

using test::PageLines;

// Joins the parts in the order given, so an expected output can be built from single lines and
// blocks of page lines. An empty part adds nothing.
Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One row is one run of `write` against the fixture's simulated device: a file of this size, the
// faults the device has, and what must come out on both streams.
struct WriteCase {
    const char* name;
    // The test also works out the expected page count from this size, so a row does not repeat it
    // in `out`.
    std::size_t fileSize;
    // Page numbers in faults count from 0, as they do in the program's own lines: a refusal of
    // page 5 comes after five accepted pages, 0 to 4.
    std::vector<DeviceFault> faults;
    std::vector<std::string> options; // FILE is appended after these
    // The code steers the checks as well: 65 means that no "Image:" line is expected, and 0 that
    // the device must have received one end of transfer.
    int exitCode;
    // Standard output without its leading "Image:" line, which the test puts in front where the
    // run should print it.
    Lines out;
    std::string errContains; // empty: stderr must stay empty
};

class WriteCommandCase : public CorvaleFlash, public ::testing::WithParamInterface<WriteCase> {};

// Sets the device up first, then runs the command and compares standard output as a whole, so a
// line too many, too few or out of order fails the row. On stderr just a part is looked for, since
// its text can hold the path of the temporary folder.
TEST_P(WriteCommandCase, PrintsTheLogAndExitsWithItsCode) {
    const WriteCase& c = GetParam();
    // The faults must be in place before Run, which does the whole transfer before it returns.
    for (const DeviceFault& fault : c.faults) {
        device.AddFault(fault);
    }
    // A late copy comes with the next report, never of itself while a slow
    // machine (valgrind) takes its time between two pages. From a device
    // that answers at once, a copy is as quick as an answer: one that takes
    // its time, as a device on a bus does, shows the copy for what it is;
    // 200 ms, so that a program slowed down by valgrind (whose own work
    // between a page's stamp and its write counts as the device's time) still
    // finds the page's own answer in time.
    device.SetCopyDelay(std::chrono::hours{1});
    // The slow answers are kept to the rows that need them. With 200 ms a page the 1536 pages of
    // LargestImage would take over five minutes, and SilentDevice, which allows 5 ms, would fail
    // at page 0 instead of page 2.
    if (std::any_of(c.faults.begin(), c.faults.end(),
                    [](const DeviceFault& fault) { return fault.kind == Kind::LateCopy; })) {
        device.SetAnswerDelay(std::chrono::milliseconds{200});
    }
    // The file goes last, after the row's own words. The command may stand before or after an
    // option in those words, as the two quiet rows show.
    std::vector<std::string> args = c.options;
    args.push_back(dir.Write("image.bin", test::RandomBytes(c.fileSize, 9)));

    EXPECT_EQ(Run(args), c.exitCode);

    // What is to be written is said before the device is looked for.
    Lines expected = c.out;
    // Searched for among all the words, because one row gives --quiet before the command and
    // another after it. Either way the "Image:" line is not printed.
    const bool quiet = std::find(args.begin(), args.end(), "--quiet") != args.end();
    // A file refused with 65 never became an image, so there is nothing to announce. Every other
    // code in the table comes after the file was accepted, failures of the transfer included.
    if (c.exitCode != 65 && !quiet) {
        // Rounds up to whole pages of 32 bytes: 1 byte gives 32 / 32 = 1 page, 33 bytes give 64 /
        // 32 = 2, and 49152 bytes give exactly 1536.
        const std::size_t pages = (c.fileSize + 31) / 32;
        // One byte and one page are told in the singular. The row OneByte needs both forms at
        // once, and ThirtyThreeBytes neither.
        expected.insert(expected.begin(), "Image: raw, " + std::to_string(c.fileSize) +
                                              (c.fileSize == 1 ? " byte, " : " bytes, ") +
                                              std::to_string(pages) +
                                              (pages == 1 ? " page." : " pages."));
    }
    EXPECT_EQ(Out(), expected);
    // An empty text would be found in any output, so a row that expects silence has to compare
    // with the empty string instead of searching.
    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
    // The end of transfer tells the device that the image is whole. It must go out once after a
    // complete write and not at all after a failure, even in EndOfTransferNotWritten, where all
    // ten pages were accepted and just this last report could not be sent.
    const bool completed = c.exitCode == 0;
    EXPECT_EQ(device.EndOfTransferCount(), completed ? 1u : 0u);
}

// The one line `enter-bootloader` prints on success, and the first line after "Image:" in a write.
// The tests below compare their whole standard output with it.
const Lines FOUND{"Corvale found."};

// The sizes sit on the limits: 1 byte, one byte over a page, the largest image of 1536 * 32 =
// 49152 bytes, and one byte more, refused with 65. A device that refuses a page or answers twice
// gives 76, and a link that fails or stays silent gives 74. GoneAfter names the last page taken:
// after 4 the error is at page 5, and after 9, the last of ten, it is at the end of transfer.
INSTANTIATE_TEST_SUITE_P(
    Write, WriteCommandCase,
    ::testing::Values(
        WriteCase{"ThirtyThreeBytes",
                  33,
                  {},
                  {"write"},
                  0,
                  Concat({FOUND, PageLines(2, 2), {"Firmware written: 33 bytes in 2 pages, S s."}}),
                  ""},
        // An empty image is a failed build, never a written one.
        WriteCase{"EmptyImage", 0, {}, {"write"}, 65, {}, "the file is empty"},
        WriteCase{
            "OneByte",
            1,
            {},
            {"write"},
            0,
            {"Corvale found.", "Page written: 0/1", "Firmware written: 1 byte in 1 page, S s."},
            ""},
        WriteCase{"LargestImage",
                  49152,
                  {},
                  {"write"},
                  0,
                  Concat({FOUND,
                          PageLines(1536, 1536),
                          {"Firmware written: 49152 bytes in 1536 pages, S s."}}),
                  ""},
        WriteCase{"RefusedPageFiveOfTen",
                  320,
                  {{Kind::RefusePage, 5}},
                  {"write"},
                  76,
                  Concat({FOUND, PageLines(5, 10), {"Page write error: 5/10"}}),
                  "hint: the device now holds part of the new image: write it again\n"},
        WriteCase{"QuietDropsPageLines",
                  320,
                  {},
                  {"write", "--quiet"},
                  0,
                  {"Corvale found.", "Firmware written: 320 bytes in 10 pages, S s."},
                  ""},
        WriteCase{"QuietStillTellsTheFailedPage",
                  320,
                  {{Kind::RefusePage, 5}},
                  {"--quiet", "write"},
                  76,
                  {"Corvale found.", "Page write error: 5/10"},
                  "hint: the device now holds part of the new image: write it again\n"},
        WriteCase{"SilentDevice",
                  320,
                  {{Kind::NoAnswer, 2}},
                  {"--timeout", "5", "write"},
                  74,
                  Concat({FOUND, PageLines(2, 10), {"Page write error: 2/10"}}),
                  "page 2: the device did not answer in time (timeout 5 ms)"},
        WriteCase{"ShortWrite",
                  320,
                  {{Kind::ShortWrite, 0}},
                  {"write"},
                  74,
                  {"Corvale found.", "Page write error: 0/10"},
                  "page 0: the page could not be sent whole"},
        WriteCase{"ShortAnswer",
                  320,
                  {{Kind::ShortAnswer, 7}},
                  {"write"},
                  74,
                  Concat({FOUND, PageLines(7, 10), {"Page write error: 7/10"}}),
                  "page 7: the device's answer was not whole"},
        WriteCase{"DeviceGoneMidTransfer",
                  320,
                  {{Kind::GoneAfter, 4}},
                  {"write"},
                  74,
                  Concat({FOUND, PageLines(5, 10), {"Page write error: 5/10"}}),
                  "the device is gone"},
        // The copy of page 5's answer, found waiting before page 6 goes out,
        // fails page 6.
        WriteCase{"AnsweredTwice",
                  320,
                  {{Kind::StaleAnswer, 6}},
                  {"write"},
                  76,
                  Concat({FOUND, PageLines(6, 10), {"Page write error: 6/10"}}),
                  "page 6: the device answered a page twice"},
        // The copy of page 5's answer comes ahead of page 6's, far sooner
        // than the device answers; page 6's own answer then fails page 6.
        WriteCase{"AnswerCopiedLate",
                  320,
                  {{Kind::LateCopy, 5}},
                  {"write"},
                  76,
                  Concat({FOUND, PageLines(6, 10), {"Page write error: 6/10"}}),
                  "page 6: the device answered a page twice"},
        WriteCase{"EndOfTransferNotWritten",
                  320,
                  {{Kind::GoneAfter, 9}},
                  {"write"},
                  74,
                  Concat({FOUND, PageLines(10, 10), {"End of transfer error."}}),
                  "end of transfer"},
        WriteCase{"TooLong", 49153, {}, {"write"}, 65, {}, "Firmware file error.\n"}),
    test::CaseName{});

// Compares the whole of stderr, so the program's message, the path and the system's own words must
// stand there in this form, with nothing after them. No report may have reached the device.
TEST_F(CorvaleFlash, FileErrorsNameTheFileAndTheSystemsReason) {
    const std::string missing = dir.PathOf("missing.bin");
    EXPECT_EQ(Run({"write", missing}), 66);
    EXPECT_EQ(Out(), Lines{});
    EXPECT_EQ(err.str(), "File open error.\n" + missing + ": No such file or directory\n");
    EXPECT_TRUE(device.ReceivedReports().empty());
}

// An empty name gives the path of the temporary folder itself. On Linux a folder can be opened for
// reading and fails only when it is read, so the program has to check what kind of file it has to
// give this reason.
TEST_F(CorvaleFlash, FolderIsAnOpenError) {
    EXPECT_EQ(Run({"write", dir.PathOf("")}), 66);
    EXPECT_NE(err.str().find("File open error.\n"), std::string::npos);
    EXPECT_NE(err.str().find("not a regular file"), std::string::npos);
}

// The file is checked before any device is looked for, or waited for: with
// the order reversed this would wait 30 s and then say "not found".
TEST_F(CorvaleFlash, BadFileIsToldBeforeAnyDeviceIsLookedFor) {
    // With no device on this bus, the exit code tells which check came first: 66 is the file's, 69
    // would be the search's.
    backend = &noDevices;
    EXPECT_EQ(Run({"--wait", "30", "write", dir.PathOf("missing.bin")}), 66);
    EXPECT_EQ(Out(), Lines{});
    EXPECT_NE(err.str().find("File open error.\n"), std::string::npos);
}

// Which device a command takes, or why none: one row a choice. The bus is
// the fixture's Corvale at kPath (no serial number), with a second
// Corvale "SN-20" at /dev/hidraw4 unless the row says otherwise.
enum class ChoiceBus { TwoCorvales, Empty, ListingFails };

// Most rows use `enter-bootloader`, because it sends a single report and so marks the device that
// was taken. The others use `list`, which sends none.
struct ChoiceRun {
    const char* name;
    ChoiceBus bus;
    std::vector<std::string> args;
    int exitCode;
    Lines out;
    std::string entered;          // the path that got the enter-bootloader report; empty: none
    std::string errContains = {}; // empty: nothing on stderr at all
};

class DeviceChoiceRun : public CorvaleFlash, public ::testing::WithParamInterface<ChoiceRun> {};

// Puts the bus in the state the row asks for, runs the command and then counts the report on both
// devices, so a report that went to the wrong device is noticed as well as one that was not sent.
TEST_P(DeviceChoiceRun, TakesTheDeviceNamedOrSaysWhyNone) {
    const ChoiceRun& c = GetParam();
    // Added in every row, after the fixture's own device. Where the row wants an empty bus the
    // backend is changed instead, and both counts must then stay 0.
    VirtualDevice& second = hid.AddDevice("/dev/hidraw4", kCorvaleIds, "SN-20");
    if (c.bus == ChoiceBus::Empty) {
        backend = &noDevices;
    }
    // A listing that fails is not a listing without devices: the rows expect 71 and no "not found"
    // line, while an empty bus gives 69.
    if (c.bus == ChoiceBus::ListingFails) {
        hid.FailEnumeration();
    }

    EXPECT_EQ(Run(c.args), c.exitCode);

    EXPECT_EQ(Out(), c.out);
    // An empty `entered` equals neither path, so both devices are then expected to have received
    // nothing.
    EXPECT_EQ(device.EnterBootloaderCount(), c.entered == kPath ? 1u : 0u);
    EXPECT_EQ(second.EnterBootloaderCount(), c.entered == "/dev/hidraw4" ? 1u : 0u);
    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
}

// Printed when `enter-bootloader` finds no device to take. In the same situation `list` leaves
// standard output empty and tells it on stderr alone, so that its output holds devices and nothing
// else.
const Lines NONE{"Corvale not found."};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Choices, DeviceChoiceRun, ::testing::Values(
    ChoiceRun{"SerialPicksThatDevice", ChoiceBus::TwoCorvales, {"--serial", "SN-20", "enter-bootloader"}, 0, FOUND, "/dev/hidraw4"},
    ChoiceRun{"DevicePicksThatDevice", ChoiceBus::TwoCorvales, {"--device", "/dev/hidraw4", "enter-bootloader"}, 0, FOUND, "/dev/hidraw4"},
    ChoiceRun{"SerialMatchesExactly", ChoiceBus::TwoCorvales, {"--serial", "SN-2", "enter-bootloader"}, 69, NONE, "",
              "corvale-flash: no Corvale device with serial number SN-2\nhint: the serial numbers present are SN-20"},
    ChoiceRun{"AbsentPath", ChoiceBus::TwoCorvales, {"--device", "/dev/hidraw8", "enter-bootloader"}, 69, NONE, "",
              "corvale-flash: /dev/hidraw8: no such HID device"},
    ChoiceRun{"NoneThere", ChoiceBus::Empty, {"enter-bootloader"}, 69, NONE, "", "hint: plug the device in"},
    ChoiceRun{"NoneThereToList", ChoiceBus::Empty, {"list"}, 69, {}, "", "corvale-flash: no Corvale device found"},
    ChoiceRun{"WaitGivesUpWhenTheTimeIsUp", ChoiceBus::Empty, {"--wait", "0.2", "enter-bootloader"}, 69, NONE, "",
              "hint: plug the device in"},
    ChoiceRun{"ListingFails", ChoiceBus::ListingFails, {"enter-bootloader"}, 71, {}, "",
              "corvale-flash: the system could not list its HID devices"},
    ChoiceRun{"ListingFailsForList", ChoiceBus::ListingFails, {"list"}, 71, {}, "",
              "corvale-flash: the system could not list its HID devices"}),
    test::CaseName{});
// clang-format on

// A board plugged in during --wait is taken as soon as it is there; with a
// serial number, only the board that has it.
struct LateRun {
    // One row is one command that starts on an empty bus, where two boards appear while it waits.
    const char* name;
    std::vector<std::string> args;
    // The path of the one board that must receive the report. The other board must receive none.
    std::string entered;
};

class LateBoard : public CorvaleFlash, public ::testing::WithParamInterface<LateRun> {};

// Run waits on the test's own thread while a second thread adds the boards. A look at the bus may
// fall between the two additions and see OTHER alone: without a serial number that board is taken,
// and with --serial LATE the wait must go on.
TEST_P(LateBoard, IsCaughtByTheWait) {
    backend = &noDevices;
    std::thread plugger([this] {
        // Long enough for the first look at the bus to find nothing, so that it is the wait that
        // catches the board, and far below the 30 seconds the rows allow.
        std::this_thread::sleep_for(std::chrono::milliseconds{300});
        noDevices.AddDevice("/dev/hidraw5", kCorvaleIds, "OTHER");
        noDevices.AddDevice("/dev/hidraw6", kCorvaleIds, "LATE");
    });
    // The code is kept and checked after the join. A std::thread destroyed while it can still be
    // joined ends the whole program, and the lambda uses the fixture through `this`, so it must be
    // over before the fixture goes.
    const int code = Run(GetParam().args);
    plugger.join();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(Out(), FOUND);
    // After the join both boards are on the bus, whichever was taken, so neither lookup can come
    // too early.
    for (const char* path : {"/dev/hidraw5", "/dev/hidraw6"}) {
        EXPECT_EQ(noDevices.DeviceAt(path)->EnterBootloaderCount(),
                  path == GetParam().entered ? 1u : 0u)
            << path;
    }
}

// In the first row the board added first is taken. In the second it has to be passed over, as its
// serial number is OTHER. The 30 seconds are a limit and not a delay: the run ends once its board
// is there.
INSTANTIATE_TEST_SUITE_P(
    Waits, LateBoard,
    ::testing::Values(LateRun{"First", {"--wait", "30", "enter-bootloader"}, "/dev/hidraw5"},
                      LateRun{"BySerial",
                              {"--wait", "30", "--serial", "LATE", "enter-bootloader"},
                              "/dev/hidraw6"}),
    test::CaseName{});

// One row gives the options of a write and the time limit the simulated link must have been given
// by the end of it.
struct TimeoutRun {
    const char* name;
    std::vector<std::string> options;
    std::chrono::milliseconds timeout;
};

class TimeoutOption : public CorvaleFlash, public ::testing::WithParamInterface<TimeoutRun> {};

// Writes three bytes, a single page, and then asks the device which timeout it was set to. The
// option is so followed from the command line down to the link, without waiting for any timeout to
// pass.
TEST_P(TimeoutOption, ReachesTheLink) {
    std::vector<std::string> args = GetParam().options;
    // The row's options come first, then the command and its file. In the second row there are no
    // options, which leaves the program its default.
    args.insert(args.end(), {"write", dir.Write("a.bin", Bytes(3, 1))});
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(device.Timeout(), GetParam().timeout);
}

// seconds{5} converts without loss to the 5000 milliseconds the field holds.
INSTANTIATE_TEST_SUITE_P(
    Timeouts, TimeoutOption,
    ::testing::Values(TimeoutRun{"Given", {"--timeout", "250"}, std::chrono::milliseconds{250}},
                      TimeoutRun{"DefaultFiveSeconds", {}, std::chrono::seconds{5}}),
    test::CaseName{});

// The list of reports is compared as a whole: one report and no other may reach the device, and it
// must be the enter-bootloader command byte for byte.
TEST_F(CorvaleFlash, EnterBootloaderLogsOnlyTheDiscovery) {
    EXPECT_EQ(Run({"enter-bootloader"}), 0);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_EQ(device.ReceivedReports(),
              std::vector<Report>{BuildCommandReport(kCmdEnterBootloader)});
}

TEST_F(CorvaleFlash, EnterBootloaderThatCannotBeWrittenFails) {
    // The device is still listed and opened after this, and the failure comes with the report. So
    // "Corvale found." is printed and the code is 74, where a device that was not there would give
    // 69.
    device.Unplug();
    EXPECT_EQ(Run({"enter-bootloader"}), 74);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_NE(err.str().find("the device is gone"), std::string::npos);
}

// A command line, its exit code and a part of each output. Here an empty part means that nothing
// is asked of that stream, unlike in WriteCase, where it means the stream must be empty.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string outContains;
    std::string errContains = {};
};

// Two tests use these rows: one runs them as they are, and the other again with --json in front.
class CommandLine : public CorvaleFlash, public ::testing::WithParamInterface<UsageCase> {};

// No text about a device found and no report on the device: that holds for the refused lines and
// for those that are answered, such as --help.
TEST_P(CommandLine, IsCheckedBeforeAnyDeviceIsTouched) {
    const UsageCase& c = GetParam();
    EXPECT_EQ(Run(c.args), c.exitCode);
    // An empty text is found at position 0 of any output, so rows without one pass this check by
    // themselves.
    EXPECT_NE(out.str().find(c.outContains), std::string::npos) << out.str();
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
    // Placed before every other word, so it has been given by the time a later word is refused.
    // For the row without any words it is the whole command line.
    args.insert(args.begin(), "--json");
    EXPECT_EQ(Run(args), c.exitCode);
    const Json end = Events().back();
    EXPECT_EQ(end.at("event"), "end");
    // Both directions count: a refusal must carry an error, and an answer must have none. It is an
    // ASSERT because `error` is read below, and at() throws for a field that is not there.
    ASSERT_EQ(end.contains("error"), c.exitCode != 0) << end.dump();
    if (c.exitCode == 0) {
        return;
    }
    // The text in the JSON event is the one on stderr without the program's name, so both readers
    // get the same reason word for word.
    EXPECT_NE(err.str().find("corvale-flash: " + end.at("error").get<std::string>()),
              std::string::npos)
        << err.str();
}

// The file x.bin is not created, so 64 instead of 66 shows that the command line is refused before
// the file is opened. The limits are 1 to 600000 ms for --timeout, 0 to 3600 s for --wait and 1 to
// 64 for --jobs. A number too large, such as 99999999999, and a word that is no number get the
// same sentence. An option without effect on the command is refused too, and not silently ignored.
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

// A position in a range, and the whole bar expected for it at a width of ten cells.
struct ProgressCase {
    const char* name;
    int position, minimum, maximum;
    std::string drawn;
};

class ProgressBar : public ::testing::TestWithParam<ProgressCase> {};

// Calls the drawing function directly, without a console or a clock, so the rows test the text
// alone.
TEST_P(ProgressBar, RendersItsPositionInTheRange) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(RenderProgress(c.position, c.minimum, c.maximum, 10), c.drawn);
}

// Half is 768 of 1536, so 5 of the 10 cells are filled. EmptyTransfer has a range of zero length,
// by which nothing can be divided, and is drawn full. PastTheEnd holds 12 back to the maximum of
// 10, in the cells and in the number.
INSTANTIATE_TEST_SUITE_P(
    Bars, ProgressBar,
    ::testing::Values(ProgressCase{"Start", 0, 0, 10, "[..........] 0/10"},
                      ProgressCase{"Half", 768, 0, 1536, "[#####.....] 768/1536"},
                      ProgressCase{"Done", 3, 0, 3, "[##########] 3/3"},
                      ProgressCase{"EmptyTransfer", 0, 0, 0, "[##########] 0/0"},
                      ProgressCase{"PastTheEnd", 12, 0, 10, "[##########] 10/10"}),
    test::CaseName{});

// A bar that wraps is redrawn on a new line at every update: it must fit.
TEST(ProgressBarWidth, FitsTheTerminalWithAColumnToSpare) {
    // From a terminal with room to spare down to 5 columns, where not even the numbers fit.
    for (const int columns : {200, 80, 52, 40, 20, 12, 5}) {
        const int cells = ProgressCells(columns, 1536);
        EXPECT_LE(cells, 40);
        EXPECT_GE(cells, 0);
        // Without any cell the text "[] 1536/1536" still has 12 characters. A terminal narrower
        // than 14 columns therefore cannot be the bound, and 14 takes its place; above that, the
        // text must be shorter than the line.
        EXPECT_LT(RenderProgress(1536, 0, 1536, cells).size(),
                  static_cast<std::size_t>(std::max(columns, 14)))
            << columns << " columns";
    }
    // 80 columns would leave room for more cells, but the bar stops growing at 40.
    EXPECT_EQ(ProgressCells(80, 1536), 40);
    // The brackets, the space and 1536/1536 take 12 characters, and one column stays free: 40 - 12
    // - 1 = 27.
    EXPECT_EQ(ProgressCells(40, 1536), 27);
}

// A status line fits the terminal as it is when drawn: the first part (the
// counts) and as many whole parts after it as fit; a terminal made narrower
// meanwhile gets each row of the line drawn before erased.
int statusColumns = 80;

// Draws the same parts at three widths, one after the other on one Output, because a draw also has
// to erase what the one before left on the screen. The order of the steps therefore matters: each
// expected text depends on the width and the length of the previous draw.
TEST(StatusLine, KeepsTheCountsAndDropsWholePartsToFitTheTerminalAsItIsNow) {
    std::ostringstream out, err;
    Console console{out, err, true, false, 80, 80};
    // The width is asked for at each draw and not taken once at the start, so changing the
    // variable plays a terminal that is resized in the middle of a run.
    console.errWidthNow = [] { return statusColumns; };
    Output output(console);
    const std::vector<std::string> parts{"Station: 12 passed, 3 failed", ", 4 in progress",
                                         ", 2 queued", "; waiting for boards (Ctrl-C stops)"};
    // Gives what follows the last erase sequence. The 3 is the length of that sequence: the escape
    // character, the bracket and the K.
    const auto drawn = [&] {
        const std::string text = err.str();
        return text.substr(text.rfind("\033[K") + 3);
    };

    statusColumns = 80;
    output.Status(parts);
    // The parts have 28, 15, 10 and 35 characters. The first three make 53, and the fourth would
    // make 88, more than 80 columns, so it is left out whole.
    EXPECT_EQ(drawn(), "Station: 12 passed, 3 failed, 4 in progress, 2 queued");
    statusColumns = 40;
    // Cleared so that the next comparison sees the codes of one draw, those that move the cursor
    // included.
    err.str("");
    output.Status(parts);
    // The counts take 28 of the 40 columns, and the next part would make 43.
    EXPECT_EQ(drawn(), "Station: 12 passed, 3 failed");
    // The 53 characters drawn at 80 columns take two rows at 40.
    EXPECT_EQ(err.str(), "\r\033[K\033[A\r\033[KStation: 12 passed, 3 failed");
    statusColumns = 20;
    err.str("");
    output.Status(parts);
    // Here not even the first part fits, and it is the one part that is cut: to 19 characters,
    // which leaves the last of the 20 columns free.
    EXPECT_EQ(drawn(), "Station: 12 passed,");
}

// The other maker's device in the middle must be left out, and the two that remain keep the order
// in which the bus gives them.
TEST_F(CorvaleFlash, ListGivesPathUsbNumbersAndSerialInDiscoveryOrder) {
    hid.AddDevice("/dev/hidraw7", UsbIds{0x046D, 0xC077}); // not a Corvale
    hid.AddDevice("/dev/hidraw9", kCorvaleIds, "C0FFEE-2");

    EXPECT_EQ(Run({"list"}), 0);

    // The serial column stays, empty, for a device that has none.
    EXPECT_EQ(Out(), (Lines{"/dev/hidraw3\t0483:a046\t", "/dev/hidraw9\t0483:a046\tC0FFEE-2"}));
}

// A small Intel HEX file: 0A 0B at 0x100, 0C at 0x103 (a gap of one byte).
const std::string SMALL_HEX = ":020100000A0BE8\n:010103000CEF\n:00000001FF\n";

// The addresses of the records decide the image: 0A 0B at 0x100, then 0x102, which no record sets,
// then 0C at 0x103.
TEST_F(CorvaleFlash, WritesAnIntelHexFileAsTheImageItDescribes) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"--json", "--quiet", "write", file}), 0) << err.str();

    // The gap gets 0xFF, the default fill, while the rest of the page after the last byte is
    // padded with zeros. The two kinds of filling are separate.
    const Bytes sent{0x0A, 0x0B, 0xFF, 0x0C};
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(sent, kPageSize));
    const Json end = Events().back();
    // The base is the lowest address with data. The length of 4 counts the gap, but not the
    // padding to a whole page.
    EXPECT_EQ(end.at("base"), 0x100);
    EXPECT_EQ(end.at("length"), 4);
}

// A base below the first data puts filler in front: 0x100 - 0xFE = 2 bytes. The image grows from 4
// to 6 bytes, and --fill 0 is used for the front as well as for the gap.
TEST_F(CorvaleFlash, BaseAndFillShapeTheImage) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"--base", "0xFE", "--fill", "0", "write", file}), 0) << err.str();

    const Bytes sent{0, 0, 0x0A, 0x0B, 0, 0x0C};
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(sent, kPageSize));
}

// The characters of the records are sent themselves, colons and line ends included, although the
// name and the content both say Intel HEX. An explicit format wins over what the file looks like.
TEST_F(CorvaleFlash, ForcedRawSendsTheFileAsItStands) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"--format", "raw", "write", file}), 0) << err.str();

    EXPECT_EQ(device.RebuiltImage(),
              test::ZeroPaddedToPages(Bytes(SMALL_HEX.begin(), SMALL_HEX.end()), kPageSize));
}

// The bytes of the second record, 01 01 03 00 0C, add up to 0x11, so its checksum must be 0x100 -
// 0x11 = 0xEF, where the file has 0xEE. The file has no end record either, but the bad line is
// what is told.
TEST_F(CorvaleFlash, BadRecordIsAFileErrorNamingItsLine) {
    const std::string text = ":020100000A0BE8\n:010103000CEE\n";
    const std::string file = dir.Write("bad.hex", Bytes(text.begin(), text.end()));

    EXPECT_EQ(Run({"write", file}), 65);

    EXPECT_EQ(err.str(), "Firmware file error.\n" + file +
                             ": line 2: bad checksum (0xEE, the record needs 0xEF)\n");
    EXPECT_TRUE(device.ReceivedReports().empty());
}

// The bus is empty, so success shows that no device is needed. The file has four bytes and is not
// padded to a page, as the image sent to a device would be.
TEST_F(CorvaleFlash, ConvertWritesTheRawImageWithoutAnyDevice) {
    backend = &noDevices;
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));
    const std::string raw = dir.PathOf("image.bin");

    EXPECT_EQ(Run({"convert", file, raw}), 0) << err.str();

    // Opened as binary because the image itself holds 0x0A and text mode may change line ends.
    std::ifstream in(raw, std::ios::binary);
    const Bytes written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, (Bytes{0x0A, 0x0B, 0xFF, 0x0C}));
    EXPECT_EQ(Out(),
              Lines{"Converted " + file + ": 4 bytes from 0x00000100, written to " + raw + "."});
}

// The folders in the path do not exist and are not created for the user. This is an output error,
// 74, and not an error of the firmware file.
TEST_F(CorvaleFlash, ConvertThatCannotWriteFails) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"convert", file, dir.PathOf("no/such/folder/image.bin")}), 74);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
}

// What must never reach a device, and what cannot mean what it says: each
// is refused before any device is looked for.
struct RefusalCase {
    // One row is a command line that must be refused, with placeholders in place of files, since
    // the folder they are written to is known only when the test runs.
    const char* name;
    // Besides those named here, "%text" stands for a file too, and "%same" as the last word
    // repeats the path before it.
    std::vector<std::string> args; // "%hex", "%raw", "%junk", "%cut", "%nodata" name files
    int exitCode;
    std::string errContains;
};

class Refusal : public CorvaleFlash, public ::testing::WithParamInterface<RefusalCase> {};

// Replaces the placeholders by the paths of real files, runs the command and checks that the
// device received no report, whatever the reason of the refusal was.
TEST_P(Refusal, SendsNothingAndSaysWhy) {
    // Each content has one thing about it: bytes that are no text, plain text, a line between the
    // records that is none, an end record left out, and an end record without data before it.
    const std::map<std::string, std::string> files{
        {"%hex", SMALL_HEX},
        {"%raw", std::string(40, '\x80')},
        {"%text", "Memory Configuration\n"},
        {"%junk", ":020100000A0BE8\nREM built\n:00000001FF\n"},
        {"%cut", ":020100000A0BE8\n:010103000CEF\n"},
        {"%nodata", ":00000001FF\n"}};
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        const auto file = files.find(arg);
        // Words that are not in the table pass unchanged, which is how "missing.bin" remains a
        // file that is not there. The text file gets the ending .bin, so it is its content and not
        // its name that has it refused.
        args.push_back(file == files.end()
                           ? arg
                           : dir.Write(arg == "%raw" || arg == "%text" ? arg.substr(1) + ".bin"
                                                                       : arg.substr(1) + ".hex",
                                       Bytes(file->second.begin(), file->second.end())));
    }
    // Done after the loop, when the word before is already a real path: `convert` then gets the
    // same file as its input and its output.
    if (args.back() == "%same") {
        args.back() = args[args.size() - 2];
    }

    EXPECT_EQ(Run(args), GetParam().exitCode);

    EXPECT_NE(err.str().find(GetParam().errContains), std::string::npos) << err.str();
    EXPECT_TRUE(device.ReceivedReports().empty());
    // Without --json nothing may be on standard output. With it there is one event, the end, which
    // carries the same code as the process, so a program that reads the events sees the refusal as
    // well.
    if (std::find(args.begin(), args.end(), "--json") == args.end()) {
        EXPECT_EQ(Out(), Lines{});
    } else {
        ASSERT_EQ(Events().size(), 1u);
        EXPECT_EQ(Events().front().at("event"), "end");
        EXPECT_EQ(Events().front().at("exit_code"), GetParam().exitCode);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, Refusal, ::testing::Values(
    RefusalCase{"JunkLineInAHexFile", {"write", "%junk"}, 65, "junk.hex: line 2: not an Intel HEX record"},
    RefusalCase{"HexCutShort", {"write", "%cut"}, 65,
                "cut.hex: line 2 is the last, and the file has no end-of-file record: it may be cut short"},
    RefusalCase{"HexWithoutData", {"write", "%nodata"}, 65, "holds no data to write"},
    RefusalCase{"BaseForARawImage", {"--base", "0x100", "--format", "raw", "write", "%hex"}, 64,
                "--base applies to HEX, S-record and ELF files only"},
    RefusalCase{"FillForARawImage", {"--fill", "0", "--format", "raw", "write", "%hex"}, 64,
                "--fill applies to HEX, S-record and ELF files only"},
    RefusalCase{"TextThatIsNoFirmware", {"write", "%text"}, 65,
                "a text file, and no Intel HEX or S-record file: no firmware\nhint: if it is the "
                "image, --format raw sends it as it stands"},
    RefusalCase{"BaseForAFileFoundRaw", {"--base", "0", "info", "%raw"}, 64,
                "--base applies to HEX, S-record and ELF files only; "},
    RefusalCase{"BaseWithRawBeforeTheFileIsRead", {"--base", "0", "--format", "raw", "write", "missing.bin"},
                64, "--base applies to HEX, S-record and ELF files only; missing.bin: --format raw"},
    RefusalCase{"ConvertOntoItself", {"convert", "%hex", "%same"}, 64, "is the file being converted"},
    RefusalCase{"ConvertToJsonsOwnOutput", {"--json", "convert", "%hex", "-"}, 64,
                "with --json, standard output carries the events"}), test::CaseName{});
// clang-format on

// `-` reads the image from a pipe: its format from its content or
// --format, never from the name; a terminal or no input at all gives no
// image, and nothing reaches the device unless the whole image arrived.
struct PipedCase {
    // The rows with control bytes build their text with an explicit length, because one of them
    // holds a zero byte at which a plain literal would end.
    const char* name;
    std::optional<std::string> piped; // nullopt: the program has no standard input
    // Kept apart from `piped`: the row for a terminal has a valid record waiting there, and must
    // still be refused without taking it as an image.
    bool terminal;
    std::vector<std::string> args;
    int exitCode;
    std::string errContains; // empty: stderr stays empty
    Bytes sent;              // the image the device rebuilt; empty: no report at all
};

class Piped : public CorvaleFlash, public ::testing::WithParamInterface<PipedCase> {};

// Gives the program a stream in place of standard input and compares what the device put together
// from the pages. The source has no name that could tell its format, so the content or --format
// decides.
TEST_P(Piped, ImageComesFromStandardInput) {
    const PipedCase& c = GetParam();
    std::istringstream stream(c.piped.value_or(""));
    // A null pointer means no standard input at all, refused with 64 as a bad command line. That
    // differs from a stream that ends at once, which is an empty file and gives 65.
    input = c.piped ? &stream : nullptr;
    inputIsTerminal = c.terminal;

    EXPECT_EQ(Run(c.args), c.exitCode);

    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
    // A row that sends nothing asks for no report of any kind, which is stricter than an image
    // that was begun and not finished.
    if (c.sent.empty()) {
        EXPECT_TRUE(device.ReceivedReports().empty());
    } else {
        EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(c.sent, kPageSize));
        EXPECT_EQ(device.EndOfTransferCount(), 1u);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(StandardInput, Piped, ::testing::Values(
    PipedCase{"HexByItsContent", SMALL_HEX, false, {"--quiet", "write", "-"}, 0, "",
              Bytes{0x0A, 0x0B, 0xFF, 0x0C}},
    PipedCase{"RawWhenAsked", std::string("\x01\x02\x03", 3), false,
              {"--quiet", "--format", "raw", "write", "-"}, 0, "", Bytes{1, 2, 3}},
    PipedCase{"BinaryBytesAsTheyAre", std::string("\r\n\x1A\x00\xFF", 5), false,
              {"--quiet", "write", "-"}, 0, "", Bytes{0x0D, 0x0A, 0x1A, 0x00, 0xFF}},
    PipedCase{"TextIsNoFirmware", std::string("Memory Configuration\n"), false, {"write", "-"}, 65,
              "standard input: a text file, and no Intel HEX or S-record file: no firmware", {}},
    PipedCase{"NothingArrived", std::string(), false, {"write", "-"}, 65,
              "standard input: the file is empty", {}},
    PipedCase{"HexCutShort", std::string(":020100000A0BE8\n"), false, {"write", "-"}, 65,
              "no end-of-file record: it may be cut short", {}},
    PipedCase{"ATerminalIsNoPipe", std::string(":00000001FF\n"), true, {"write", "-"}, 64,
              "no image to read; standard input: it is a terminal, not a pipe or a file\n"
              "Run with --help", {}},
    PipedCase{"NoStandardInputAtAll", std::nullopt, false, {"info", "-"}, 64,
              "standard input: it is a terminal, not a pipe or a file", {}}), test::CaseName{});
// clang-format on

// An empty pipe in JSON: its file error and its end name the source alike.
TEST_F(CorvaleFlash, EmptyPipeIsNamedOneWayInJson) {
    // A stream that is there but holds no byte, like a pipe whose writer ended without output.
    std::istringstream nothing;
    input = &nothing;

    EXPECT_EQ(Run({"--json", "write", "-"}), 65);

    const std::vector<Json> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("file"), "standard input") << events[0].dump();
    // The end event joins the message, the source and the reason in one sentence, and calls the
    // source just what the file error before it does in its own field.
    EXPECT_EQ(events[1].at("error"), "Firmware file error. standard input: the file is empty");
}

// --base and --fill as firmware developers write numbers: decimal or 0x;
// a leading 0 is refused, never read as octal.
TEST_F(CorvaleFlash, BaseAndFillTakeDecimalOrHexadecimalOnly) {
    // The data starts at 0x100, which is 256, so the accepted bases lie at or just below it.
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));
    // Read as octal, "0400" would be 256 and "010" would be 8, both values in range: the refusal
    // shows that they are not taken that way. 18446744073709551616 is 2 to the power of 64, one
    // more than 64 bits can hold, and 256 is one more than a byte can hold.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--base", "0x100"}, 0},  {{"--base", "256"}, 0},
        {{"--base", "0XfE"}, 0},   {{"--fill", "0xff"}, 0},
        {{"--fill", "0"}, 0},      {{"--fill", "255"}, 0},
        {{"--base", "0400"}, 64},  {{"--base", "08004000"}, 64},
        {{"--base", "-1"}, 64},    {{"--base", "0x"}, 64},
        {{"--base", "0x1g"}, 64},  {{"--base", "18446744073709551616"}, 64},
        {{"--fill", "010"}, 64},   {{"--fill", "256"}, 64},
        {{"--fill", "0x100"}, 64},
    };
    for (const auto& [option, code] : cases) {
        std::vector<std::string> args = option;
        // `info` reads the file and needs no device, so the number given is what decides the exit
        // code.
        args.insert(args.end(), {"info", file});
        // Cleared for each case, or the message of an earlier refusal could satisfy the search
        // below.
        err.str("");
        EXPECT_EQ(Run(args), code) << option[0] << " " << option[1] << ": " << err.str();
        if (code == 64) {
            // The refused word is quoted as it was typed, so the user can find it in the command
            // line.
            EXPECT_NE(err.str().find("'" + option[1] + "' is not"), std::string::npos) << err.str();
        }
    }
}

// Standard output carries the four bytes of the image and no text. The sentence that says what was
// converted goes to stderr instead, where it cannot end up in the file or program that receives
// the bytes.
TEST_F(CorvaleFlash, ConvertToStandardOutputWritesTheBytesAlone) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"convert", file, "-"}), 0) << err.str();

    EXPECT_EQ(out.str(), std::string("\x0A\x0B\xFF\x0C"));
    EXPECT_NE(err.str().find("written to standard output"), std::string::npos);
}

// The fixture now reports standard output as a terminal. The same command that succeeds into a
// pipe is refused with 64, and not one byte may be written.
TEST_F(CorvaleFlash, ConvertRefusesToWriteBinaryOntoATerminal) {
    outIsTerminal = true;
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"convert", file, "-"}), 64);

    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("standard output is a terminal"), std::string::npos);
}

// The input is no whole record and is refused with 65. The output file already exists and must
// keep its hundred old bytes, so `convert` may not open or empty it before the input has been read
// and accepted.
TEST_F(CorvaleFlash, ConvertThatFailsLeavesTheOldOutputWhole) {
    const std::string old = dir.Write("image.bin", Bytes(100, 0x55));

    EXPECT_EQ(Run({"convert", dir.Write("bad.hex", Bytes{':', '0', '0'}), old}), 65);

    std::ifstream in(old, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), Bytes(100, 0x55));
}

// `info` and the `image` event describe the same image, per format.
struct InfoCase {
    // A file in one format and all that the program should say about the image in it, in numbers
    // as the JSON carries them.
    const char* name;
    std::string fileName;
    Bytes file;
    std::string format;
    std::uint64_t base;
    // Counts the gaps between the data too: the HEX file has three data bytes and a length of 4.
    std::uint64_t length;
    // Taken over the image as it is laid out, not over the file. The ELF and the raw row describe
    // the same six bytes and therefore have the same value.
    std::uint32_t crc32;
    std::vector<std::string> from; // where each run of data came from
};

class Info : public CorvaleFlash, public ::testing::WithParamInterface<InfoCase> {};

// Runs `info` on an empty bus and `write` with a device, and compares the first event of each, so
// a user who looked at an image first can rely on the same image being sent.
TEST_P(Info, TellsFormatRunsBaseLengthAndCrc) {
    const InfoCase& c = GetParam();
    const std::string file = dir.Write(c.fileName, c.file);
    // The command must succeed without any device, so the bus that has one is taken away until the
    // write below.
    backend = &noDevices;

    ASSERT_EQ(Run({"--json", "info", file}), 0) << err.str();

    const Json info = Events().front();
    EXPECT_EQ(info.at("event"), "info");
    EXPECT_EQ(info.at("format"), c.format);
    EXPECT_EQ(info.at("base"), c.base);
    EXPECT_EQ(info.at("length"), c.length);
    EXPECT_EQ(info.at("pages"), (c.length + 31) / 32);
    EXPECT_EQ(info.at("crc32"), c.crc32);
    std::vector<std::string> from;
    for (const Json& run : info.at("runs")) {
        from.push_back(run.at("from"));
    }
    EXPECT_EQ(from, c.from);

    // write says the same of it before it looks for a device.
    out.str("");
    // The write needs the device again. The output was cleared before it, so the first event is
    // the one of this second run.
    backend = &hid;
    ASSERT_EQ(Run({"--json", "write", file}), 0) << err.str();
    const Json image = Events().front();
    EXPECT_EQ(image.at("event"), "image");
    for (const char* field : {"format", "base", "length", "pages", "crc32"}) {
        EXPECT_EQ(image.at(field), info.at(field)) << field;
    }
}

const Bytes ELF_CODE = test::RandomBytes(300, 5);

// CRC-32 values from zlib.crc32 of each laid-out image.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, Info, ::testing::Values(
    InfoCase{"IntelHex", "a.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()), "ihex", 0x100, 4, 0xD83E61C0u,
             {"line 1", "line 2"}},
    InfoCase{"SRecords", "a.s19",
             test::Text(test::SRecord('1', 0x2000, 2, {1, 2}) + test::SRecord('1', 0x2002, 2, {3}) +
                        test::SRecord('9', 0, 2, {})), "srec", 0x2000, 3, 0x55BC801Du, {"lines 1-2"}},
    InfoCase{"Elf", "a.elf",
             test::ToElf({{{".isr_vector", 0x08004000, 0x08004000, {1, 2, 3, 4}},
                           {".text", 0x08004004, 0x08004004, {5, 6}}}, false, false, true}),
             "elf", 0x08004000, 6, 0x81F67724u, {"section .isr_vector", "section .text"}},
    InfoCase{"Raw", "a.bin", Bytes{1, 2, 3, 4, 5, 6}, "raw", 0, 6, 0x81F67724u, {"the whole file"}}),
    test::CaseName{});
// clang-format on

TEST_F(CorvaleFlash, InfoInWordsForPeople) {
    const std::string file = dir.Write("a.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"info", file}), 0) << err.str();

    // The end of a range is its last address and not the one after it: 0x100-0x101 is two bytes.
    // The runs hold three bytes together, and the length of 4 has the filled gap at 0x102 besides.
    EXPECT_EQ(Out(), (Lines{"File:    " + file, "Format:  Intel HEX",
                            "Data:    0x00000100-0x00000101  2 bytes  line 1",
                            "         0x00000103-0x00000103  1 byte  line 2", "Base:    0x00000100",
                            "Length:  4 bytes, 1 page of 32 bytes", "Fill:    0xFF",
                            "CRC-32:  0xD83E61C0"}));
    EXPECT_TRUE(device.ReceivedReports().empty());
}

// A board flashed by mistake is a board lost: taking the first of several is
// said, on stderr and in the JSON end event; a device named is not.
TEST_F(CorvaleFlash, FirstOfSeveralIsTakenAndSaidSo) {
    VirtualDevice& second = hid.AddDevice("/dev/hidraw4", kCorvaleIds, "SN-2");
    hid.AddDevice("/dev/hidraw5", kCorvaleIds, "SN-3");
    // The count of 3 includes the fixture's own device, which was there first and is therefore the
    // one taken. The notice must name its path, and the options that choose another.
    const std::string notice = "corvale-flash: 3 Corvale devices present; this is the first, " +
                               std::string(kPath) + " (--serial or --device picks another";

    EXPECT_EQ(Run({"--json", "enter-bootloader"}), 0);
    // rfind with position 0 looks at the start alone, so the notice has to be the first thing on
    // stderr. It is printed there under --json too, and the end event has the number in a field of
    // its own.
    EXPECT_EQ(err.str().rfind(notice, 0), 0u) << err.str();
    EXPECT_EQ(Events().back().at("present"), 3);
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
    EXPECT_EQ(second.EnterBootloaderCount(), 0u);

    // Once by serial number and once by path. The second names the very device that would have
    // been taken anyway, and still no notice may come, because the user made the choice.
    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"--serial", "SN-2", "enter-bootloader"},
          std::vector<std::string>{"--device", kPath, "enter-bootloader"}}) {
        err.str("");
        EXPECT_EQ(Run(named), 0);
        EXPECT_EQ(err.str(), "");
    }
}

// The advice after "not found" fits what the command did: no --wait after a
// wait ran out, no switching to the bootloader for the command that does it.
struct NotFoundHintCase {
    // One row is a command that finds no device, with the advice that must be on stderr and the
    // advice that must not.
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> says;
    // Words that would be wrong for this command, such as telling the user to run `list` when
    // `list` has just been run.
    std::vector<std::string> never;
};

class NotFoundHint : public CorvaleFlash, public ::testing::WithParamInterface<NotFoundHintCase> {};

// The empty bus gives 69 in all rows, so they differ in their advice alone.
TEST_P(NotFoundHint, FitsTheCommand) {
    backend = &noDevices;
    EXPECT_EQ(Run(GetParam().args), 69);
    for (const std::string& words : GetParam().says) {
        EXPECT_NE(err.str().find(words), std::string::npos) << err.str();
    }
    for (const std::string& words : GetParam().never) {
        EXPECT_EQ(err.str().find(words), std::string::npos) << err.str();
    }
}

// The third row lets its wait run out after 0.1 s: to suggest --wait again would be of no use. The
// second leaves out the advice to switch to the bootloader, as that is what the command itself
// would have done.
INSTANTIATE_TEST_SUITE_P(
    Commands, NotFoundHint,
    ::testing::Values(NotFoundHintCase{"List",
                                       {"list"},
                                       {"switch it to its bootloader", "--wait SECONDS"},
                                       {"`corvale-flash list`"}},
                      NotFoundHintCase{"EnterBootloader",
                                       {"enter-bootloader"},
                                       {"plug the device in;", "--wait SECONDS"},
                                       {"switch it to its bootloader"}},
                      NotFoundHintCase{"AfterAWait",
                                       {"--wait", "0.1", "list"},
                                       {"switch it to its bootloader"},
                                       {"--wait SECONDS", "`corvale-flash list`"}}),
    test::CaseName{});

TEST_F(CorvaleFlash, DeviceThatCannotBeOpenedExitsNoPermissionAndSaysWhy) {
    // The device stays on the bus and can be listed, but cannot be opened. The run therefore says
    // "found" before it says "open error", and ends with 77 instead of 69.
    hid.RefuseOpen(kPath, OpenFailure::AccessDenied, "Permission denied");

    EXPECT_EQ(Run({"write", dir.Write("a.bin", Bytes(3, 1))}), 77);

    EXPECT_EQ(Out(),
              (Lines{"Image: raw, 3 bytes, 1 page.", "Corvale found.", "Corvale open error."}));
    EXPECT_NE(err.str().find("cannot open /dev/hidraw3: Permission denied"), std::string::npos);
#if defined(__linux__)
    // The advice to install the rule is expected on Linux alone, where udev decides who may open
    // the device.
    EXPECT_NE(err.str().find("udev-rule"), std::string::npos);
#endif
}

// Compares the command's output with the file in the source tree byte for byte, so a change to one
// without the other fails here.
TEST_F(CorvaleFlash, UdevRuleIsTheShippedFile) {
    std::ifstream shipped(std::string(CORVALE_SOURCE_DIR) + "/packaging/linux/70-corvale.rules");
    const std::string rule{std::istreambuf_iterator<char>(shipped), {}};

    EXPECT_EQ(Run({"udev-rule"}), 0);

    EXPECT_EQ(out.str(), rule);
    // These searches also keep the comparison above from passing on nothing: a file that could not
    // be opened would be read as an empty text.
    EXPECT_NE(rule.find("KERNELS==\"0003:0483:A046.*\""), std::string::npos);
    EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_NE(rule.find("GROUP=\"plugdev\", MODE=\"0660\""), std::string::npos);
}

// Two boards are written and a third device, which is no Corvale, is on the bus between the
// listing and the count of lines, where it would show up as extra lines.
TEST_F(CorvaleFlash, AllWritesEveryDeviceAndPrefixesEveryLine) {
    VirtualDevice& second = hid.AddDevice("/dev/hidraw4");
    hid.AddDevice("/dev/hidraw5", UsbIds{0x046D, 0xC077});
    const Bytes image = test::RandomBytes(40, 3);

    EXPECT_EQ(Run({"--all", "write", dir.Write("a.bin", image)}), 0);

    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
    EXPECT_EQ(second.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
    for (const char* path : {"/dev/hidraw3", "/dev/hidraw4"}) {
        const std::string prefix = std::string("[") + path + "] ";
        Lines own;
        // The lines are sorted by their prefix first, so the test asks for the right order within
        // one board and not for an order between the two.
        for (const std::string& line : Out()) {
            if (line.starts_with(prefix)) {
                own.push_back(line.substr(prefix.size()));
            }
        }
        EXPECT_EQ(own, (Lines{"Corvale found.", "Page written: 0/2", "Page written: 1/2",
                              "Firmware written: 40 bytes in 2 pages, S s."}))
            << path;
    }
    // One line for the image and four for each of two boards, 1 + 2 * 4 = 9. No line may be
    // without a prefix except the first, and none may come from the foreign device.
    ASSERT_EQ(Out().size(), 9u);
    EXPECT_EQ(Out().front(), "Image: raw, 40 bytes, 2 pages."); // once, for every device
}

// Of three boards one is silent, which gives 74, and a later one refuses a page, which gives 76.
// The run ends with 74, the code of the first failed board on the bus, and not with the larger of
// the two.
TEST_F(CorvaleFlash, AllFailsWithTheFirstFailuresCode) {
    hid.AddDevice("/dev/hidraw4").AddFault({Kind::NoAnswer, 0});
    hid.AddDevice("/dev/hidraw5").AddFault({Kind::RefusePage, 1});

    EXPECT_EQ(Run({"--all", "--timeout", "5", "write", dir.Write("a.bin", Bytes(64, 1))}), 74);

    // A failure on one board does not stop the others: the good one is finished, and the third
    // gets as far as its own refused page.
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    const Lines lines = Out();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[/dev/hidraw5] Page write error: 1/2"),
              lines.end());
}

// --log: one record a board that was found, written or not, each saying
// which board and how it ended, as the device saw it.
TEST_F(CorvaleFlash, LogKeepsARecordOfEveryBoard) {
    // Three boards with three ends: the fixture's is written, B2 refuses page 1 and C3 cannot be
    // opened. The run's code is 76, that of the first of the two failures.
    hid.AddDevice("/dev/hidraw4", kCorvaleIds, "B2").AddFault({Kind::RefusePage, 1});
    hid.AddDevice("/dev/hidraw5", kCorvaleIds, "C3");
    hid.RefuseOpen("/dev/hidraw5", OpenFailure::AccessDenied, "Permission denied");
    const std::string log = dir.PathOf("line.log");
    const Bytes image = test::RandomBytes(64, 5);

    EXPECT_EQ(Run({"--all", "--log", log, "write", dir.Write("a.bin", image)}), 76);

    // Collected by path, so the order in which the records were added to the log does not matter.
    std::map<std::string, Json> byPath;
    for (const std::string& line : SplitLines(test::ReadText(log))) {
        const Json record = Json::parse(line);
        byPath[record.at("path")] = record;
        // What was to be written is in each record, also in that of the board that could not be
        // opened and received nothing.
        EXPECT_EQ(record.at("length"), 64);
        EXPECT_EQ(record.at("crc32"), Crc32(image));
        EXPECT_EQ(record.at("format"), "raw");
    }
    ASSERT_EQ(byPath.size(), 3u);
    EXPECT_EQ(byPath.at(kPath).at("result"), "done");
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
    EXPECT_EQ(byPath.at("/dev/hidraw4").at("serial"), "B2");
    EXPECT_EQ(byPath.at("/dev/hidraw4").at("exit_code"), 76);
    EXPECT_EQ(byPath.at("/dev/hidraw4").at("page"), 1);
    EXPECT_EQ(byPath.at("/dev/hidraw5").at("exit_code"), 77);
    EXPECT_NE(byPath.at("/dev/hidraw5").at("error").get<std::string>().find("Permission denied"),
              std::string::npos);
}

// A log that cannot take records stops the run before any board is touched.
TEST_F(CorvaleFlash, LogThatCannotBeOpenedTouchesNoBoard) {
    const std::string firmware = dir.Write("a.bin", Bytes(64, 1));
    // The second path is the firmware itself, the mistake of naming the same file twice. It could
    // be opened for appending, so the program has to recognise it.
    for (const std::string& log : {dir.PathOf("no/such/folder/line.log"), firmware}) {
        err.str("");
        EXPECT_EQ(Run({"--log", log, "write", firmware}), 73) << log;
        EXPECT_NE(err.str().find("the production log cannot be opened for appending: " + log),
                  std::string::npos)
            << err.str();
    }
    EXPECT_TRUE(device.ReceivedReports().empty());
    // The refused log was the image file, and no record may have been added to it: its 64 bytes
    // are as they were.
    EXPECT_EQ(test::ReadText(firmware), std::string(64, '\x01'));
}

#if defined(__linux__)
// A disk with room for about one record: the next ones find it full.
class CorvaleFlashOnAFullDisk : public CorvaleFlash {
protected:
    // Runs in the child process of EXPECT_EXIT, so the limit and the ignored signal end with that
    // child and do not touch the other tests. It never returns: the exit code of the process is
    // the run's own.
    [[noreturn]] void RunWithRoomForOneRecord(std::vector<std::string> args) {
        // No file this process writes may grow beyond 700 bytes. A write past that fails much as
        // it would on a full disk, without filling one.
        const rlimit room{700, 700};
        setrlimit(RLIMIT_FSIZE, &room);
        // By default this signal ends the process when the limit is passed. Ignored, it leaves the
        // write to fail with an error, "File too large", that the program can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const int code = Run(std::move(args));
        // The run wrote to the fixture's string stream, while EXPECT_EXIT compares the real stderr
        // of the child, so the text is copied there.
        std::cerr << err.str();
        std::_Exit(code); // no exit handlers: a sanitizer's report would change the code
    }

    // Called after the child has ended, and reads the log it left. One or two records fit in the
    // limit, three do not. A record cut in the middle would make Json::parse throw, which fails
    // the test.
    void ExpectWholeRecordsOnly() const {
        const Lines records = SplitLines(test::ReadText(log));
        EXPECT_GE(records.size(), 1u);
        EXPECT_LT(records.size(), 3u);
        for (const std::string& line : records) {
            EXPECT_TRUE(Json::parse(line).is_object()) << line;
        }
    }

    // These members are set up after the base fixture, whose temporary folder they use.
    const std::string log = dir.PathOf("line.log");
    const std::string firmware = dir.Write("a.bin", Bytes(64, 1));
};

// The board was written, but without its record the run cannot say 0.
TEST_F(CorvaleFlashOnAFullDisk, WriteFailsTheRunAndKeepsWholeRecords) {
    // With the fixture's board these make three, and three records do not fit in the log.
    hid.AddDevice("/dev/hidraw4");
    hid.AddDevice("/dev/hidraw5");

    // The boards are written in the child, and its changes to the simulated bus are not seen here.
    // What can be checked is the exit code, the child's stderr and the log on disk.
    EXPECT_EXIT(RunWithRoomForOneRecord({"--all", "--log", log, "write", firmware}),
                ::testing::ExitedWithCode(74),
                "the production log could not be written: File too large");
    ExpectWholeRecordsOnly();
}

// In the middle of a line: the station takes no new board, says so, and
// ends by itself with 74 once the board in progress is done.
TEST_F(CorvaleFlashOnAFullDisk, StationStopsTakingBoards) {
    // Ten boards are due, but no Ctrl-C is sent in this test: the run can end only because the
    // station stops by itself when its record cannot be written.
    const std::unique_ptr<SimulatedHid> line = UseLine("arrivals:10/50ms");

    EXPECT_EXIT(RunWithRoomForOneRecord({"--jobs", "1", "--log", log, "station", firmware}),
                ::testing::ExitedWithCode(74),
                "the production log cannot be written: no new board is taken");
    ExpectWholeRecordsOnly();
}
#endif

// A board plugged in between --all's listing and its opening: written like
// the others, never told done unwritten.
class PluggedAfterTheListing final : public HidBackend, public HidEnumerator {
public:
    // Keeps a reference, so the bus it wraps must outlive it.
    explicit PluggedAfterTheListing(HidBackend& inner) : inner_(inner) {}
    // Returns itself, so that each listing passes through the counter below. Links still come from
    // the wrapped bus.
    HidEnumerator& Enumerator() override { return *this; }
    std::unique_ptr<HidLink> NewLink() override { return inner_.NewLink(); }
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override {
        // The first listing visits no device, and the ones after it show the real bus: to the
        // program, a board that was plugged in just after it looked.
        if (looks_++ == 0) {
            return {};
        }
        return inner_.Enumerator().ForEachInterface(visit);
    }

private:
    HidBackend& inner_;
    int looks_ = 0;
};

// The run must not end with 0 on the strength of the empty first listing. It has to write the
// board that is there by the time it opens devices, which the image and the end of transfer on the
// device prove.
TEST_F(CorvaleFlash, AllWritesABoardPluggedInAfterItsListing) {
    PluggedAfterTheListing late{hid};
    backend = &late;
    const Bytes image = test::RandomBytes(40, 4);

    EXPECT_EQ(Run({"--all", "write", dir.Write("a.bin", image)}), 0);

    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
}

// --enter-bootloader: one step from a board running its application to a
// written one; without it, the application answers no page.
TEST_F(CorvaleFlash, EnterBootloaderFirstRestartsTheBoardThenWritesIt) {
    // The board starts in its application, where it answers no page, and takes 50 ms to come back
    // as a bootloader after the command.
    hid.StartInApplication(kPath, std::chrono::milliseconds{50});
    const Bytes image = test::RandomBytes(40, 6);

    EXPECT_EQ(Run({"--enter-bootloader", "--json", "write", dir.Write("a.bin", image)}), 0)
        << err.str();

    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
    EXPECT_EQ(hid.DeviceAt(kPath)->RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
    std::vector<std::string> events;
    for (const Json& event : Events()) {
        events.push_back(event.at("event"));
    }
    // The restart stands between finding the board and its first page. 40 bytes are two pages, so
    // there are two events for pages written.
    EXPECT_EQ(events, (std::vector<std::string>{"image", "found", "bootloader", "page written",
                                                "page written", "end"}));
    // Index 2 is the "bootloader" event of the list just checked. The end event repeats that the
    // board was restarted.
    EXPECT_EQ(Events()[2].at("restarted"), true);
    EXPECT_EQ(Events().back().at("restarted"), true);
}

// The same board without the option: it gets no enter-bootloader report, the first page goes
// unanswered for 50 ms, and the run fails with 74. The program does not restart a board unasked.
TEST_F(CorvaleFlash, ApplicationWrittenAsItIsAnswersNoPage) {
    hid.StartInApplication(kPath, std::chrono::milliseconds{50});

    EXPECT_EQ(Run({"--timeout", "50", "write", dir.Write("a.bin", Bytes(40, 1))}), 74);

    EXPECT_EQ(device.EnterBootloaderCount(), 0u);
    EXPECT_EQ(device.PagesAccepted(), 0u);
}

TEST_F(CorvaleFlash, AllWithoutDevicesIsNotFound) {
    backend = &noDevices;
    // With --all an empty bus is a failure as well, and not a success on zero boards.
    EXPECT_EQ(Run({"--all", "enter-bootloader"}), 69);
    EXPECT_EQ(Out(), (Lines{"Corvale not found."}));
}

TEST_F(CorvaleFlash, AllAndDeviceTogetherAreABadCommandLine) {
    // One option asks for every device and the other for one, so the pair is refused with 64
    // before either is followed.
    EXPECT_EQ(Run({"--all", "--device", kPath, "enter-bootloader"}), 64);
}

// The event names and fields of --json, as another program sees them.
Json Event(Json fields) {
    // The parameter's type does the work: it turns a braced list of name and value pairs into a
    // JSON object, which the expected lists below are written with.
    return fields;
}

// Drops what varies from run to run (elapsed time, durations).
std::vector<Json> Stable(std::vector<Json> events) {
    for (Json& event : events) {
        // Erasing a key that is not there does nothing, so one loop serves the events with a
        // duration and those without. The parameter is a copy, and the caller's events keep their
        // times.
        event.erase("elapsed");
        event.erase("seconds");
    }
    return events;
}

// Every key of every JSON line (events, and the production log's records)
// is a single word or joined with "_": jq, log shippers and database
// columns take it as it is.
void ExpectKeysWithoutSpaces(const Json& value, const std::string& where) {
    // Goes down through objects and arrays, so keys inside the runs of an `info` event are checked
    // too. Plain values have no keys and end the descent.
    if (value.is_object()) {
        for (const auto& [key, field] : value.items()) {
            EXPECT_EQ(key.find(' '), std::string::npos) << key << " in " << where;
            ExpectKeysWithoutSpaces(field, where);
        }
    } else if (value.is_array()) {
        for (const Json& item : value) {
            ExpectKeysWithoutSpaces(item, where);
        }
    }
}

TEST_F(CorvaleFlash, JsonKeysHaveNoSpaces) {
    const std::string image = dir.Write("a.bin", test::RandomBytes(100, 2));
    const std::string hex = dir.Write("a.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));
    const std::string log = dir.PathOf("line.log");
    // Page 2 exists in the 100-byte image, which has four pages, and makes its write fail, so the
    // events of an error are looked at too. The small HEX image has one page and does not reach
    // it.
    device.AddFault({Kind::RefusePage, 2});
    // Commands that succeed and commands that fail, a bad option and a file that is not there
    // among them. Their exit codes are not looked at here, as the test is about the names of the
    // fields.
    const std::vector<std::vector<std::string>> commands{
        {"--json", "--log", log, "write", image},
        {"--json", "--all", "--enter-bootloader", "write", hex},
        {"--json", "list"},
        {"--json", "info", hex},
        {"--json", "convert", hex, dir.PathOf("out.bin")},
        {"--json", "enter-bootloader"},
        {"--json", "udev-rule"},
        {"--json", "--version"},
        {"--json", "--help"},
        {"--json", "--frobnicate"},
        {"--json", "write", dir.PathOf("missing.bin")},
    };
    for (const std::vector<std::string>& command : commands) {
        // Cleared for each command, so that a key with a space is reported under the command that
        // printed it.
        out.str("");
        (void)Run(command);
        for (const Json& event : Events()) {
            ExpectKeysWithoutSpaces(event, command.back() + ": " + event.dump());
        }
    }
    // A station's events, its end among them, and its records.
    const std::unique_ptr<SimulatedHid> line = UseLine("devices:3,refuse:1@1");
    out.str("");
    // Four records and not three: the first `write` above has already left one in the same log,
    // and the station's three boards add the others.
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 4);
    (void)Run({"--json", "--jobs", "1", "--log", log, "station", image});
    // Joined before the output is read, so the helper thread is over before an ASSERT can leave
    // the test.
    operatorAtTheLine.join();
    const std::vector<Json> events = Events();
    ASSERT_FALSE(events.empty());
    // This field shows that the last event is the station's own end, so the check of the keys
    // really covers it.
    EXPECT_TRUE(events.back().contains("not_written")) << events.back().dump();
    for (const Json& event : events) {
        ExpectKeysWithoutSpaces(event, "station: " + event.dump());
    }
    for (const std::string& record : SplitLines(test::ReadText(log))) {
        ExpectKeysWithoutSpaces(Json::parse(record), "the log: " + record);
    }
}

// 33 bytes are one more than a page, so the write has two pages. The events are compared in full,
// and an added or renamed field fails the test.
TEST_F(CorvaleFlash, JsonFollowsACompleteWrite) {
    EXPECT_EQ(Run({"--json", "write", dir.Write("a.bin", Bytes(33, 1))}), 0);

    // One clock for the whole run, from its start.
    double previous = 0;
    for (const Json& event : Events()) {
        // Equal times are allowed, as two events can come within one tick. Going back is not.
        EXPECT_GE(event.at("elapsed").get<double>(), previous) << event.dump();
        previous = event.at("elapsed").get<double>();
    }

    EXPECT_EQ(Stable(Events()),
              (std::vector<Json>{
                  Event({{"event", "image"},
                         {"format", "raw"},
                         {"base", 0},
                         {"length", 33},
                         {"pages", 2},
                         {"crc32", 934633503}}), // 33 bytes of 0x01
                  Event({{"event", "found"}, {"path", kPath}}),
                  Event({{"event", "page written"}, {"page", 0}, {"pages", 2}, {"path", kPath}}),
                  Event({{"event", "page written"}, {"page", 1}, {"pages", 2}, {"path", kPath}}),
                  Event({{"event", "end"},
                         {"command", "write"},
                         {"result", "done"},
                         {"exit_code", 0},
                         {"bytes", 33},
                         {"pages", 2},
                         {"base", 0},
                         {"length", 33},
                         {"path", kPath}})}));
    for (const Json& event : Events()) {
        EXPECT_TRUE(event.at("elapsed").is_number()) << event;
    }
    // The comparison above dropped the duration, which differs between runs, so its presence is
    // checked here.
    EXPECT_TRUE(Events().back().at("seconds").is_number());
}

// Page 0 is accepted, but --quiet leaves out its event, so the refused page stands directly at
// index 1 and the end follows it.
TEST_F(CorvaleFlash, JsonTellsARefusedPage) {
    device.AddFault({Kind::RefusePage, 1});
    EXPECT_EQ(Run({"--json", "--quiet", "write", dir.Write("a.bin", Bytes(64, 1))}), 76);

    const std::vector<Json> events = Stable(Events());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], Event({{"event", "page error"},
                                {"page", 1},
                                {"pages", 2},
                                {"cause", "refused"},
                                {"path", kPath}}));
    EXPECT_EQ(events[2].at("result"), "failed");
    EXPECT_EQ(events[2].at("exit_code"), 76);
}

// A fault, the word the event gives as its cause and the exit code that goes with it.
struct CauseCase {
    const char* name;
    DeviceFault fault;
    std::string cause;
    int exitCode;
};

class JsonCause : public CorvaleFlash, public ::testing::WithParamInterface<CauseCase> {};

// All rows are set to fail at page 1 of three, so the page number can be checked in one place and
// the cause is what differs.
TEST_P(JsonCause, PageErrorCarriesItsCause) {
    device.AddFault(GetParam().fault);
    EXPECT_EQ(Run({"--json", "--timeout", "5", "write", dir.Write("a.bin", Bytes(96, 1))}),
              GetParam().exitCode);

    const std::vector<Json> events = Events();
    // Searched by name, because the number of events before it is of no interest here.
    const auto error = std::find_if(events.begin(), events.end(), [](const Json& event) {
        return event.at("event") == "page error";
    });
    ASSERT_NE(error, events.end());
    EXPECT_EQ(error->at("page"), 1);
    EXPECT_EQ(error->at("cause"), GetParam().cause);
}

// GoneAfter 0 lets page 0 through, so the failure is at page 1 as in the other rows. A refusal is
// the device's own answer and gives 76; the other four are failures of the link and give 74.
INSTANTIATE_TEST_SUITE_P(
    Faults, JsonCause,
    ::testing::Values(CauseCase{"Refused", {Kind::RefusePage, 1}, "refused", 76},
                      CauseCase{"Silent", {Kind::NoAnswer, 1}, "no answer", 74},
                      CauseCase{"ShortAnswer", {Kind::ShortAnswer, 1}, "short answer", 74},
                      CauseCase{"ShortWrite", {Kind::ShortWrite, 1}, "write failed", 74},
                      CauseCase{"Gone", {Kind::GoneAfter, 0}, "device gone", 74}),
    test::CaseName{});

// The message, the file and the system's reason have fields of their own, where the plain output
// puts them together as text. No device was looked for, so these two events are all there is.
TEST_F(CorvaleFlash, JsonTellsAFileError) {
    const std::string missing = dir.PathOf("missing.bin");
    EXPECT_EQ(Run({"--json", "write", missing}), 66);

    const std::vector<Json> events = Stable(Events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Event({{"event", "file error"},
                                {"message", "File open error."},
                                {"file", missing},
                                {"reason", "No such file or directory"}}));
    EXPECT_EQ(events[1].at("event"), "end");
    EXPECT_EQ(events[1].at("exit_code"), 66);
}

TEST_F(CorvaleFlash, JsonTellsNotFoundAndOpenErrors) {
    backend = &noDevices;
    EXPECT_EQ(Run({"--json", "enter-bootloader"}), 69);
    // Every run ends with an "end" that carries its exit code, and what to
    // try next.
    std::vector<Json> events = Stable(Events());
    ASSERT_EQ(events.size(), 2u);
    // The hint is checked by a part of it and then taken out, so the comparison that follows can
    // ask for every other field exactly. value() gives an empty text if there is no hint, and the
    // check then fails without throwing.
    EXPECT_NE(events[1].value("hint", "").find("`corvale-flash list`"), std::string::npos);
    events[1].erase("hint");
    EXPECT_EQ(events, (std::vector<Json>{Event({{"event", "not found"}}),
                                         Event({{"event", "end"},
                                                {"command", "enter-bootloader"},
                                                {"result", "failed"},
                                                {"exit_code", 69},
                                                {"error", "no Corvale device found"}})}));

    // The events are read from the whole output, so that of the first run has to go before the
    // second starts.
    out.str("");
    backend = &hid;
    // The bus has a device again, but another program holds it. This is 77 like a refused
    // permission, with advice that fits the different reason.
    hid.RefuseOpen(kPath, OpenFailure::Other, "Device or resource busy");
    EXPECT_EQ(Run({"--json", "enter-bootloader"}), 77);
    EXPECT_EQ(
        Stable(Events()),
        (std::vector<Json>{
            Event(
                {{"event", "open error"}, {"reason", "Device or resource busy"}, {"path", kPath}}),
            Event({{"event", "end"},
                   {"command", "enter-bootloader"},
                   {"result", "failed"},
                   {"exit_code", 77},
                   {"error", "cannot open /dev/hidraw3: Device or resource busy"},
                   {"hint",
                    "close other programs (or browser tabs) that use the device, then try again"},
                   {"path", kPath}})}));
}

TEST_F(CorvaleFlash, JsonListsDevices) {
    EXPECT_EQ(Run({"--json", "list"}), 0);
    // USB numbers are JSON numbers here and not the hexadecimal text of the plain list. A device
    // without a serial number has an empty one instead of no field, so a reader can rely on the
    // key.
    EXPECT_EQ(Stable(Events()), (std::vector<Json>{Event({{"event", "device"},
                                                          {"path", kPath},
                                                          {"vendor_id", 0x0483},
                                                          {"product_id", 0xA046},
                                                          {"serial", ""}}),
                                                   Event({{"event", "end"},
                                                          {"command", "list"},
                                                          {"result", "done"},
                                                          {"exit_code", 0},
                                                          {"devices", 1}})}));
}

// A stream that takes `room` characters and then fails, as a pipe whose
// reader has gone or a disk that has filled up.
class FailingBuffer final : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room) : room_(room) {}

protected:
    // The buffer has no storage of its own, so characters come here one at a time and are counted
    // and dropped. Returning eof makes the stream that uses the buffer go bad, as a failed write
    // does.
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return c;
    }

private:
    // How many more characters are taken. Once it is 0 it stays 0, so the stream does not recover.
    std::size_t room_;
};

TEST_F(CorvaleFlash, OutputThatBreaksMidTransferLetsTheTransferFinishThenFails) {
    // The line "Image: raw, 320 bytes, 10 pages." takes 33 characters with its line end, so the
    // output breaks in the line after it, with the transfer still to be done.
    FailingBuffer broken(40);
    std::ostream brokenOut(&broken);
    const Console console{brokenOut, err, false};

    // Called directly, because Run would use the fixture's own output. The wrapper around the
    // fixture's bus is what the run owns and destroys; the bus itself stays for the checks.
    const int code = RunCorvaleFlash(
        {"write", dir.Write("a.bin", Bytes(320, 1))}, console,
        [this](const Options&) { return std::make_unique<BorrowedBackend>(*backend); });

    EXPECT_EQ(code, 74);
    // All ten pages and the end of transfer must have gone out. To stop when the output breaks
    // would leave a board with half an image, so the failure is reported with 74 after the
    // transfer.
    EXPECT_EQ(device.PagesAccepted(), 10u);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
}

// The bar goes to stderr and lines go to standard output. On a terminal both appear on the same
// screen, so the bar has to be taken away before a line and drawn again after it.
TEST(OutputOnTerminal, KeepsTheBarOffStdoutAndClearsItAroundLines) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, true};
    Output output{console};

    output.Progress(0, 0, 2);
    output.Line("Page written: 0/2");
    output.Progress(1, 0, 2);
    output.EndProgress();

    EXPECT_EQ(out.str(), "Page written: 0/2\n");
    // Drawn, cleared for the line, drawn again; the last position comes too
    // soon after for a redraw of its own, and is drawn as the bar ends.
    EXPECT_EQ(err.str(), "\r\033[K[" + std::string(40, '.') + "] 0/2" + "\r\033[K" + "\r[" +
                             std::string(40, '.') + "] 0/2" + "\r\033[K[" + std::string(20, '#') +
                             std::string(20, '.') + "] 1/2" + "\n");
}

// Uses a clock of its own in place of the real one, so the number of draws does not depend on how
// fast the machine is.
TEST(OutputOnTerminal, RedrawsAtMostOnceAnIntervalAndAlwaysShowsTheEnd) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, true};
    Output::Clock::time_point now{};
    // The lambda holds a reference to `now`, so moving that variable moves the time Output sees.
    Output output{console, [&now] { return now; }};
    const auto draws = [&err] {
        const std::string drawn = err.str();
        std::size_t count = 0;
        // Counts an erase followed by the opening bracket, the start of a new drawing. Moving on
        // by one after a match keeps the search from finding the same place again.
        for (std::size_t at = 0; (at = drawn.find("\r\033[K[", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };

    // Pages within one interval: the first is drawn, the others wait.
    for (int page = 0; page < 100; ++page) {
        output.Progress(page, 0, 1536);
    }
    // A hundred calls at one and the same time give one drawing. Each drawing costs a write to the
    // terminal, and a fast transfer would otherwise spend its time on them.
    EXPECT_EQ(draws(), 1u);
    // Once the interval is over, the next page is drawn.
    now += Output::kRedrawInterval;
    output.Progress(100, 0, 1536);
    EXPECT_EQ(draws(), 2u);
    // The last page is drawn at once, however soon it comes.
    output.Progress(1536, 0, 1536);
    // The clock has not moved since the last drawing. Reaching the maximum is enough, so the bar
    // is not left standing at an earlier page.
    EXPECT_EQ(draws(), 3u);
    output.EndProgress();

    const std::string drawn = err.str();
    // Ending the bar draws nothing new when the last position is already on the screen; it adds
    // the line end alone. The 12 characters compared next are "] 1536/1536" and that line end.
    EXPECT_EQ(draws(), 3u);
    EXPECT_EQ(drawn.substr(drawn.size() - 12), "] 1536/1536\n");
}

// When stderr is a file or a pipe, control codes would end up in it as text. Not even the line end
// that closes a bar may appear there.
TEST(OutputOffTerminal, DrawsNoBar) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, false};
    Output output{console};
    output.Progress(1, 0, 2);
    output.Line("x");
    output.EndProgress();
    EXPECT_EQ(out.str(), "x\n");
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace corvale::cli

namespace corvale::cli {
namespace {

// Under --json, standard output is JSON lines only, each with its elapsed
// time, whatever the command and however it ends.
struct JsonRun {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // In the checks this is the event before the final "end", or "end" itself when the run printed
    // a single line.
    const char* lastEvent; // the event that ends the run
    // Fields of that event: a text that is the whole value, or a part of it
    // (any text: an empty part).
    struct Field {
        const char* name;
        std::string text;
        bool whole;
    };
    std::vector<Field> carries = {};
    // Zero stands for "not known", and the count is then not checked.
    std::size_t events = 0; // how many lines in all, when that is known
};

class JsonOnly : public CorvaleFlash, public ::testing::WithParamInterface<JsonRun> {};

// Runs each command with --json and parses every line on its own, then looks at the last two: the
// end with the exit code, and the event the command exists for.
TEST_P(JsonOnly, EveryLineIsAnEventWithItsElapsedTime) {
    const JsonRun& c = GetParam();
    // Matters for the row that writes: its image of 100 bytes has four pages, so page 1 is reached
    // and refused. The other commands send no pages.
    device.AddFault({DeviceFault::Kind::RefusePage, 1});
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        // The word stands for a file that is created here, as its path is not known when the table
        // is built.
        if (arg == "IMAGE") {
            arg = dir.Write("image.bin", Bytes(100, 7));
        }
    }

    EXPECT_EQ(Run(args), c.exitCode);

    const Lines lines = SplitLines(out.str());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Parsing without exceptions gives a discarded value for a bad line, so the test can show
        // the line that is not JSON.
        const Json event = Json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(event.contains("event")) << line;
        EXPECT_TRUE(event.contains("elapsed") && event.at("elapsed").is_number()) << line;
    }
    const Json last = Json::parse(lines.back());
    EXPECT_EQ(last.at("event"), "end") << lines.back();
    EXPECT_EQ(last.at("exit_code"), c.exitCode);
    if (c.events > 0) {
        EXPECT_EQ(lines.size(), c.events) << out.str();
    }
    // With a single line there is none before the end, and the index falls back to 0 instead of
    // going below it.
    const Json before = Json::parse(lines[lines.size() > 1 ? lines.size() - 2 : 0]);
    EXPECT_EQ(before.at("event"), c.lastEvent);
    for (const JsonRun::Field& field : c.carries) {
        ASSERT_TRUE(before.contains(field.name) && before.at(field.name).is_string())
            << before.dump();
        const std::string value = before.at(field.name).get<std::string>();
        // An empty part would be found in an empty value too, so this is what makes the version
        // row ask for some text.
        EXPECT_FALSE(value.empty()) << field.name;
        if (field.whole) {
            EXPECT_EQ(value, field.text) << field.name;
        } else {
            EXPECT_NE(value.find(field.text), std::string::npos) << field.name << ": " << value;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, JsonOnly, ::testing::Values(
    JsonRun{"Version", {"--json", "--version"}, 0, "version", {{"version", "", false}, {"licence", "MIT", true}}, 2},
    JsonRun{"Help", {"--json", "--help"}, 0, "help"},
    JsonRun{"CommandHelp", {"--json", "write", "--help"}, 0, "help"},
    JsonRun{"UdevRule", {"--json", "udev-rule"}, 0, "udev rule", {{"rule", "TAG+=\"uaccess\"", false}}, 2},
    JsonRun{"List", {"--json", "list"}, 0, "device"},
    JsonRun{"RefusedWrite", {"--json", "write", "IMAGE"}, 76, "page error"},
    JsonRun{"Info", {"--json", "info", "IMAGE"}, 0, "info"},
    JsonRun{"UnknownSerial", {"--json", "--serial", "NOPE", "list"}, 69, "end"},
    JsonRun{"BadCommandLine", {"--json", "frobnicate"}, 64, "end"}),
    test::CaseName{});
// clang-format on

TEST_F(CorvaleFlash, VersionStatesTheLicenceOnALineOfItsOwn) {
    ASSERT_EQ(Run({"--version"}), 0);
    const Lines lines = Out();
    // Exactly two lines, so a script can take the version from the first without having to look
    // for it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("corvale-flash ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("MIT licence", 0), 0u);
}

TEST(Wrapped, BreaksAtSpacesWithinTheWidthAndIndentsTheRest) {
    // The prefix has 7 characters and "one two three" 13, which fills the width of 20 exactly and
    // is still allowed. The following lines are indented by the length of the prefix, so the text
    // stays in one column.
    const std::string text = Wrapped("  --x  ", "one two three four five six seven", 20);
    EXPECT_EQ(text, "  --x  one two three\n       four five six\n       seven\n");
    // A word longer than the line stands alone rather than being cut.
    EXPECT_EQ(Wrapped("", "a abcdefghijklmnopqrstuvwxyz b", 20),
              "a\nabcdefghijklmnopqrstuvwxyz\nb\n");
}

// One row is a help page, the words it must show and the words that would not belong on it.
struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shows;
    std::vector<std::string> leavesOut;
};

class Help : public CorvaleFlash, public ::testing::WithParamInterface<HelpCase> {};

// Each page is drawn at three widths, because a phrase that fits at 132 columns may be broken, or
// run over the edge, at 60.
TEST_P(Help, FitsTheWidthAndListsTheCommandsOwnOptions) {
    const HelpCase& c = GetParam();
    for (const int width : {60, 80, 132}) {
        out.str("");
        // The fifth value is the width of standard output, where help is printed.
        const Console console{out, err, false, false, width};
        ASSERT_EQ(RunCorvaleFlash(c.args, console), 0);
        const std::string help = out.str();
        for (const std::string& line : SplitLines(help)) {
            EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
        }
        for (const std::string& shown : c.shows) {
            // The phrases are searched for in the text as wrapped, so an option and its argument
            // must stay on one line at all three widths.
            EXPECT_NE(help.find(shown), std::string::npos) << shown << " in\n" << help;
        }
        for (const std::string& left : c.leavesOut) {
            // An option listed here would be refused if it were given to this command, so its help
            // must not offer it.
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

// The bus's own fault reaches every command that looks for devices.
TEST_F(CorvaleFlash, BusFaultsChangeEveryCommandThatLooksForDevices) {
    // Run without the fixture's bus: the devices come from --simulate itself, three of them, where
    // the fixture has one.
    const Console console{out, err, false, false};
    ASSERT_EQ(RunCorvaleFlash({"--simulate=devices:3", "list"}, console), 0) << err.str();
    EXPECT_EQ(Out().size(), 3u);
    out.str("");
    ASSERT_EQ(RunCorvaleFlash({"--simulate=devices:3", "--all", "enter-bootloader"}, console), 0)
        << err.str();
    EXPECT_EQ(Out().size(), 3u); // "Corvale found." from each
}

TEST_F(CorvaleFlash, UnansweredPageHintsAtTheTimeout) {
    device.AddFault({DeviceFault::Kind::NoAnswer, 1});
    EXPECT_EQ(Run({"--timeout", "20", "write", dir.Write("a.bin", Bytes(40, 1))}), 74);
    // As one line, however it was wrapped to the terminal.
    const std::string said = std::regex_replace(err.str(), std::regex("\n +"), " ");
    // Page 0 of the two was accepted before page 1 went unanswered, so the device holds part of
    // the image. The limit in force, 20 ms, is told so that the user knows what to go beyond.
    EXPECT_NE(said.find("hint: the device now holds part of the new image: write it again, "
                        "or give it more time with --timeout MS (now 20 ms)"),
              std::string::npos)
        << said;
}

// Hints as each failure needs them: a stop before any page, a device gone,
// the text of a hint with commands in it.
struct HintCase {
    // One row is a fault and the advice for it. Where the advice ends in a line end, nothing may
    // follow it, such as a word about --timeout for a failure that has nothing to do with time.
    const char* name;
    std::vector<DeviceFault> faults;
    int exitCode;
    const char* hint; // as one line, however it was wrapped
};

class Hints : public CorvaleFlash, public ::testing::WithParamInterface<HintCase> {};

// The image has 100 bytes, so four pages, 0 to 3, and the latest fault of the table, at page 3, is
// still reached.
TEST_P(Hints, SayWhatToTryForThisFailure) {
    const HintCase& c = GetParam();
    for (const DeviceFault& fault : c.faults) {
        device.AddFault(fault);
    }
    EXPECT_EQ(Run({"--timeout", "20", "write", dir.Write("a.bin", Bytes(100, 1))}), c.exitCode);
    const std::string said = std::regex_replace(err.str(), std::regex("\n +"), " ");
    EXPECT_NE(said.find(std::string("hint: ") + c.hint), std::string::npos) << err.str();
    // One hint, the last line.
    EXPECT_EQ(said.find("hint: "), said.rfind("hint: ")) << err.str();
    EXPECT_EQ(said.back(), '\n');
    // The first line end after the hint has to be the last character of all, so no further message
    // follows the advice.
    EXPECT_EQ(said.find('\n', said.find("hint: ")), said.size() - 1) << err.str();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Failures, Hints, ::testing::Values(
    HintCase{"RefusedFirstPage", {{Kind::RefusePage, 0}}, 76, "no page was accepted: write it again"},
    HintCase{"RefusedLaterPage", {{Kind::RefusePage, 2}}, 76,
             "the device now holds part of the new image: write it again"},
    HintCase{"ShortWriteIsNoMatterOfTime", {{Kind::ShortWrite, 1}}, 74,
             "the device now holds part of the new image: write it again\n"},
    // A board that takes pages and answers none most likely runs its
    // application.
    HintCase{"UnansweredFirstPage", {{Kind::NoAnswer, 0}}, 74,
             "no page was accepted: the board may be running its application rather than its "
             "bootloader: write it with --enter-bootloader; or give it more time with --timeout "
             "MS (now 20 ms)"},
    HintCase{"DeviceGone", {{Kind::GoneAt, 2}}, 74,
             "the device now holds part of the new image: connect it again, in its bootloader, "
             "and write the image again"},
    HintCase{"AnsweredTwice", {{Kind::StaleAnswer, 3}}, 76,
             "an answer carries no page number, so pages taken as written may not be: write the "
             "image again"}),
    test::CaseName{});
// clang-format on

TEST_F(CorvaleFlash, HintKeepsItsCommandsWholeOnANarrowTerminal) {
    hid.RefuseOpen(kPath, OpenFailure::AccessDenied, "Permission denied");
    // The last two values are the widths of the two outputs: 80 columns for standard output and 40
    // for stderr, where the hint is wrapped.
    const Console narrow{out, err, false, false, 80, 40};
    EXPECT_EQ(RunCorvaleFlash(
                  {"enter-bootloader"}, narrow,
                  [this](const Options&) { return std::make_unique<BorrowedBackend>(*backend); }),
              77);
    const Lines lines = SplitLines(err.str());
    ASSERT_GE(lines.size(), 2u);
    // The error before the hint is longer than 40 characters and is still expected on one line, as
    // the hint must be the second.
    EXPECT_EQ(lines[1].rfind("hint: ", 0), 0u) << err.str();
    for (std::size_t i = 2; i < lines.size(); ++i) {
        // Six spaces, the length of "hint: ", put the lines that follow under the text of the
        // first.
        EXPECT_EQ(lines[i].rfind("      ", 0), 0u) << "under the hint: " << lines[i];
        // The command and the file it writes must be on the same line, even one longer than the
        // terminal, so that it can be copied whole. Where the advice has no such command, there is
        // nothing to check.
        if (lines[i].find("corvale-flash udev-rule") != std::string::npos) {
            EXPECT_NE(lines[i].find("70-corvale.rules"), std::string::npos)
                << "a command cut in two: " << err.str();
        }
    }
}

TEST_F(CorvaleFlash, AWordSpelledLikeJsonIsNotTheJsonOption) {
    // The word after --serial is its value, whatever it looks like. The program must not look for
    // --json among the raw words: it searches for a device with that serial number, finds none and
    // answers in plain text.
    EXPECT_EQ(Run({"--serial", "--json", "list"}), 69);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("serial number --json"), std::string::npos) << err.str();

    err.str("");
    const std::string file = dir.Write("--json", Bytes(10, 1));
    // After `--` the words are files and no longer options. The first line of the output is plain
    // text, so JSON was not switched on here either.
    EXPECT_EQ(Run({"write", "--", file}), 0);
    EXPECT_EQ(Out().at(0), "Image: raw, 10 bytes, 1 page.");
}

// Without a listing the program cannot know whether there are boards. With --all, which works
// through what was listed, that must not look like a run with nothing to do: it ends with 71, a
// result of "failed" and an error that is not empty.
TEST_F(CorvaleFlash, AllWithAFailedListingNeverSaysDone) {
    hid.FailEnumeration();
    EXPECT_EQ(Run({"--json", "--all", "write", dir.Write("a.bin", Bytes(10, 1))}), 71);
    EXPECT_EQ(device.PagesAccepted(), 0u);
    EXPECT_EQ(Events().back().at("result"), "failed");
    EXPECT_FALSE(Events().back().value("error", "").empty());
}

TEST_F(CorvaleFlash, UnknownSerialHintReachesTheJsonEndOfAWrite) {
    // A bus with one known serial number, so that the hint can be compared as a whole.
    SimulatedHid serials;
    serials.AddDevice("/dev/a", kCorvaleIds, "A-17");
    backend = &serials;
    EXPECT_EQ(Run({"--json", "--serial", "NOPE", "write", dir.Write("a.bin", Bytes(10, 1))}), 69);
    const std::vector<Json> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("event"), "end");
    EXPECT_EQ(events.back().value("hint", ""), "the serial numbers present are A-17");
    // The failed search and the end of the write must not each print an end: a reader that stops
    // at the first one would miss the other.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const Json& event) { return event.at("event") == "end"; }),
              1);
}

// The value of --simulate is optional and is taken only when joined with '='. The message gives
// the right spelling with the user's own faults in it. The file does not exist, but the command
// line is refused first.
TEST_F(CorvaleFlash, FaultsGivenAsAWordOfTheirOwnAreExplained) {
    EXPECT_EQ(Run({"--simulate", "refuse:3", "write", "a.bin"}), 64);
    EXPECT_NE(err.str().find("faults go after '=': --simulate=refuse:3"), std::string::npos)
        << err.str();
}

#ifndef _WIN32
TEST_F(CorvaleFlash, ConvertUnderJsonRefusesStandardOutputByAnyName) {
    // /dev/stdout is a path like any other to look at, but writing to it would mix the bytes of
    // the image with the JSON events. The program has to find out where the path leads and refuse
    // it as it refuses `-`.
    EXPECT_EQ(Run({"--json", "convert", dir.Write("a.bin", Bytes(10, 1)), "/dev/stdout"}), 64);
    EXPECT_NE(err.str().find("is standard output"), std::string::npos) << err.str();
}
#endif

} // namespace
} // namespace corvale::cli
