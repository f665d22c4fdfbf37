// SPDX-License-Identifier: MIT
// Runs the built corvale-flash as a separate process, the way scripts and
// production lines use it: real argv, real stdout, stderr and exit status.
#include "base/UniqueFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace corvale {
namespace {

struct ProcessResult {
    int exitCode;
    std::string out;
    std::string err;
};

std::string ReadAll(std::FILE* stream) {
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

// Runs a shell command with stderr to a file of `dir`, and gives its stdout,
// stderr and exit status.
ProcessResult RunShell(const std::string& command, const test::TempDir& dir) {
    const std::string errFile = dir.PathOf("stderr.txt");
    std::FILE* pipe = ::popen((command + " 2>'" + errFile + "'").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return {-1, "", ""};
    }
    ProcessResult result;
    result.out = ReadAll(pipe);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (const UniqueFile err{std::fopen(errFile.c_str(), "rb")}) {
        result.err = ReadAll(err.get());
    }
    return result;
}

ProcessResult RunFlash(const std::string& arguments, const test::TempDir& dir) {
    return RunShell(std::string("'") + CORVALE_FLASH_PATH + "' " + arguments, dir);
}

TEST(CorvaleFlashProcess, SimulatedWriteOfThirtyThreeBytes) {
    test::TempDir dir;
    const std::string image = dir.Write("image.bin", test::RandomBytes(33, 1));

    const ProcessResult result = RunFlash("--simulate write '" + image + "'", dir);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.substr(0, result.out.rfind(", ")),
              "Image: raw, 33 bytes, 2 pages.\nCorvale found.\nPage written: 0/2\n"
              "Page written: 1/2\nFirmware written: 33 bytes in 2 pages");
    EXPECT_EQ(result.out.substr(result.out.size() - 4), " s.\n");
    // Not a terminal: no progress bar on stderr.
    EXPECT_EQ(result.err, "");
}

// Runs a bash script (which starts corvale-flash itself) in `dir`.
ProcessResult RunFlashScript(const std::string& scriptFile, const test::TempDir& dir) {
    return RunShell("cd '" + dir.PathOf("") + "' && bash '" + scriptFile + "'", dir);
}

struct ExitCase {
    const char* name;
    std::string arguments;
    int exitCode;
    std::string out;
};

class CorvaleFlashExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CorvaleFlashExit, ReportsThroughItsExitStatus) {
    const ExitCase& c = GetParam();
    test::TempDir dir;
    const ProcessResult result = RunFlash(c.arguments, dir);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Process, CorvaleFlashExit,
    ::testing::Values(
        ExitCase{"NoDeviceWithoutSimulation", "enter-bootloader", 69, "Corvale not found.\n"},
        ExitCase{"MissingFileBeforeAnyDevice", "--simulate write /nonexistent.bin", 66, ""},
        ExitCase{"EnterBootloader", "--simulate enter-bootloader", 0, "Corvale found.\n"},
        ExitCase{"BadOption", "--frobnicate write x.bin", 64, ""},
        ExitCase{"Help", "--help", 0, "Writes firmware"}),
    test::CaseName{});

// A shell script around the real binary, as a user's shell runs it: with
// redirections, pipes that close early, signals. {FLASH} is the program,
// {SMALL} a 100-byte image, {BIG} the largest image, {EMPTY} an empty file.
struct ShellCase {
    const char* name;
    std::string script;
    int exitCode;
    std::string outHas; // empty: no check
    std::string errHas; // empty: no check
    std::string outLacks = {};
};

class CorvaleFlashInAShell : public ::testing::TestWithParam<ShellCase> {};

std::string Expand(std::string script, const test::TempDir& dir) {
    const std::pair<std::string, std::string> words[] = {
        {"{FLASH}", std::string("'") + CORVALE_FLASH_PATH + "'"},
        {"{SMALL}", dir.Write("small.bin", test::RandomBytes(100, 1))},
        {"{BIG}", dir.Write("big.bin", test::RandomBytes(49152, 2))},
        {"{EMPTY}", dir.Write("empty.bin", {})},
    };
    for (const auto& [word, value] : words) {
        for (std::size_t at; (at = script.find(word)) != std::string::npos;) {
            script.replace(at, word.size(), value);
        }
    }
    return script;
}

TEST_P(CorvaleFlashInAShell, BehavesAsShellUsersExpect) {
    const ShellCase& c = GetParam();
    test::TempDir dir;
    const std::string script = Expand(c.script, dir);
    const std::string scriptFile = dir.PathOf("case.sh");
    {
        const UniqueFile file{std::fopen(scriptFile.c_str(), "wb")};
        ASSERT_TRUE(file.valid());
        std::fputs(script.c_str(), file.get());
    }

    const ProcessResult result = RunFlashScript(scriptFile, dir);

    EXPECT_EQ(result.exitCode, c.exitCode) << script << "\nstdout:\n"
                                           << result.out << "\nstderr:\n"
                                           << result.err;
    EXPECT_NE(result.out.find(c.outHas), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    if (!c.outLacks.empty()) {
        EXPECT_EQ(result.out.find(c.outLacks), std::string::npos) << result.out;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Shell, CorvaleFlashInAShell,
    ::testing::Values(
        // The file comes first: no discovery, no waiting.
        ShellCase{"BadFileBeforeWaitingForADevice", "{FLASH} --wait 30 write /nonexistent.bin", 66,
                  "", "File open error.\n/nonexistent.bin: No such file or directory"},
        ShellCase{"EmptyImageIsRefused", "{FLASH} --simulate write {EMPTY}", 65, "",
                  "Firmware file error.\n", "Corvale found."},
        ShellCase{"FileLongerThanItsMeasuredLength", "{FLASH} --simulate write /proc/self/status", 66,
                  "", "File read error.", "Corvale found."},
        // Output that breaks never breaks the transfer, and is never a success.
        ShellCase{"FullDisk", "{FLASH} --simulate write {BIG} > /dev/full", 74, "",
                  "cannot write to standard output: No space left on device"},
        ShellCase{"ClosedStdout", "{FLASH} --simulate write {SMALL} >&-", 74, "",
                  "cannot write to standard output"},
        ShellCase{"PipeClosedEarly",
                  "{FLASH} --simulate=slow:1ms write {BIG} | head -2 >/dev/null; exit ${PIPESTATUS[0]}",
                  74, "", "Broken pipe"},
        // A station whose output is gone takes no new board and ends by
        // itself: no operator can see its boards' lines any more.
        ShellCase{"StationOutputClosed",
                  "{FLASH} --simulate=arrivals:5/200ms --jobs 1 station {SMALL} | head -1 >/dev/null; "
                  "exit ${PIPESTATUS[0]}",
                  74, "", "Broken pipe: no new board is taken"},
        ShellCase{"UdevRuleOnAFullDisk", "{FLASH} udev-rule > /dev/full", 74, "", "No space left"},
        ShellCase{"HelpOnAFullDisk", "{FLASH} --help > /dev/full", 74, "", "No space left"},
        ShellCase{"VersionToAClosedStdout", "{FLASH} --version >&-", 74, "", "cannot write"},
        // Interrupted between pages: said, and no end command.
        ShellCase{"CtrlC",
                  "{FLASH} --simulate=slow:20ms write {BIG} & p=$!; sleep 1.5; kill -INT $p; wait $p",
                  130, "Transfer interrupted at page ", "", "Firmware written"},
        ShellCase{"SigtermInJson",
                  "{FLASH} --json --simulate=slow:20ms write {BIG} & p=$!; sleep 1.5; kill -TERM $p; wait $p",
                  143, "\"result\":\"interrupted\"", ""},
        // The page in flight waits 60 s for its answer: a second Ctrl-C ends
        // the program at once.
        ShellCase{"SecondCtrlC",
                  "{FLASH} --simulate=silent:3 --timeout 60000 write {BIG} & p=$!; "
                  "sleep 1.5; kill -INT $p; sleep 0.5; kill -INT $p; wait $p",
                  130, "Page written: 2/1536", "", "Transfer interrupted"},
        // Say what went wrong.
        ShellCase{"BogusDevicePath", "{FLASH} --device /dev/bogus enter-bootloader", 69,
                  "Corvale not found.", "/dev/bogus: no such HID device"},
        ShellCase{"UnknownCommand", "{FLASH} frobnicate", 64, "", "unknown command: frobnicate"},
        ShellCase{"FileNameLikeAnOption", "{FLASH} --simulate write -image.bin", 64, "",
                  "write '-- -image.bin' or './-image.bin'"},
        ShellCase{"FileNameAfterTheSeparator", "cd \"$(dirname {SMALL})\" && cp {SMALL} ./-image.bin && "
                  "{FLASH} --simulate write -- -image.bin", 0, "Firmware written: 100 bytes", ""},
        ShellCase{"JsonNotFoundEndsWithEnd", "{FLASH} --json enter-bootloader | tail -1", 0,
                  "\"event\":\"end\",\"exit code\":69", ""},
        ShellCase{"JsonListEndsWithEnd", "{FLASH} --json --simulate=devices:2 list | tail -1", 0,
                  "\"event\":\"end\",\"exit code\":0", ""},
        ShellCase{"JsonBadCommandLineEndsWithEnd", "{FLASH} --json --bogus", 64,
                  "\"exit code\":64", "unknown option: --bogus"},
        // Rehearsed failures.
        ShellCase{"SimulatedRefusal", "{FLASH} --simulate=refuse:2 write {SMALL}", 76,
                  "Page write error: 2/4", ""},
        ShellCase{"SimulatedSilence", "{FLASH} --simulate=silent:1 --timeout 50 write {SMALL}", 74,
                  "Page write error: 1/4", "did not answer in time"},
        ShellCase{"SimulatedRemoval", "{FLASH} --simulate=vanish:3 write {SMALL}", 74,
                  "Page write error: 3/4", "the device is gone"},
        ShellCase{"SimulatedDevicesAll", "{FLASH} --simulate=devices:3 --all --quiet write {SMALL}", 0,
                  "[simulated:2] Firmware written: 100 bytes in 4 pages", ""},
        ShellCase{"BadFaultList", "{FLASH} --simulate=explode:1 write {SMALL}", 64, "",
                  "--simulate: unknown fault 'explode'"},
        ShellCase{"OneByteReadsRight", "printf '\\377' > one.bin; {FLASH} --simulate write one.bin", 0,
                  "Firmware written: 1 byte in 1 page, ", ""}),
    test::CaseName{});
// clang-format on

// On a terminal (a pty made by script(1)) the bar is drawn at most 20 times
// a second, ends on the last page, and a wait says what it waits for.
std::string OnATerminal(const std::string& command, const test::TempDir& dir) {
    const std::string scriptFile = dir.PathOf("tty.sh");
    {
        const UniqueFile file{std::fopen(scriptFile.c_str(), "wb")};
        EXPECT_TRUE(file.valid());
        std::fputs(("script -qec \"" + command + "\" /dev/null").c_str(), file.get());
    }
    return RunFlashScript(scriptFile, dir).out;
}

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) {
        ++count;
    }
    return count;
}

TEST(CorvaleFlashOnATerminal, BarIsDrawnAtMostTwentyTimesASecondAndEndsOnTheLastPage) {
    test::TempDir dir;
    const std::string image = dir.Write("big.bin", test::RandomBytes(49152, 3));
    const auto start = std::chrono::steady_clock::now();

    const std::string screen = OnATerminal(
        std::string(CORVALE_FLASH_PATH) + " --simulate=slow:1ms --quiet write " + image, dir);

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t draws = Count(screen, "\r\033[K[");
    EXPECT_GE(draws, 2u);
    EXPECT_LE(static_cast<double>(draws), 20.0 * seconds + 2.0) << seconds << " s";
    EXPECT_NE(screen.find("] 1536/1536\r\nFirmware written: 49152 bytes"), std::string::npos)
        << screen.substr(screen.size() > 300 ? screen.size() - 300 : 0);
}

TEST(CorvaleFlashOnATerminal, WaitSaysWhatItWaitsForAndClearsIt) {
    test::TempDir dir;

    const std::string screen =
        OnATerminal(std::string(CORVALE_FLASH_PATH) + " --wait 1.5 enter-bootloader", dir);

    EXPECT_NE(screen.find("Waiting for a Corvale device\u2026 2 s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[KCorvale not found."), std::string::npos) << screen;
}

// A station killed outright (a power cut, the OOM killer) in the middle of
// a line: every line of its log is a whole record, and the next run appends
// to it as it is, nothing to repair.
TEST(CorvaleFlashProcess, StationKilledMidLineLeavesWholeRecords) {
    test::TempDir dir;
    dir.Write("fw.bin", test::RandomBytes(3200, 5)); // 100 pages, 0.2 s a board
    const std::string text =
        std::string("'") + CORVALE_FLASH_PATH +
        "' --simulate=arrivals:50/20ms,slow:2ms --jobs 8 --log line.log "
        "station fw.bin >/dev/null & p=$!\n"
        "for i in $(seq 1200); do\n"
        "  [ \"$(cat line.log 2>/dev/null | wc -l)\" -ge 10 ] && break; sleep 0.05\n"
        "done\n"
        "kill -KILL $p; wait $p; echo \"killed $?\"\n";
    const std::string script = dir.Write("line.sh", test::Bytes(text.begin(), text.end()));

    const ProcessResult killed = RunFlashScript(script, dir);
    ASSERT_NE(killed.out.find("killed 137"), std::string::npos) << killed.out << killed.err;
    const ProcessResult next = RunFlash("--simulate --log '" + dir.PathOf("line.log") +
                                            "' write '" + dir.PathOf("fw.bin") + "'",
                                        dir);

    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.err, "") << "nothing to repair";
    const std::string log = test::ReadText(dir.PathOf("line.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    std::istringstream lines(log);
    std::size_t records = 0;
    for (std::string line; std::getline(lines, line); ++records) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << line;
        EXPECT_TRUE(record.contains("result")) << line;
    }
    EXPECT_GE(records, 11u);
    EXPECT_LE(records, 51u);
}

} // namespace
} // namespace corvale
