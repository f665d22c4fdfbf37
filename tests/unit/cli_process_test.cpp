// SPDX-License-Identifier: MIT
// Runs the built corvale-flash as a separate process, the way scripts and
// production lines use it: real argv, real stdout, stderr and exit status.
#include "base/UniqueFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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
        // The page in flight waits 60 s for its answer: the first Ctrl-C says
        // so, a second ends the program at once, saying where it stood.
        ShellCase{"SecondCtrlC",
                  "{FLASH} --simulate=silent:3 --timeout 60000 write {BIG} & p=$!; "
                  "sleep 1.5; kill -INT $p; sleep 0.5; kill -INT $p; wait $p",
                  130, "Page written: 2/1536\nTransfer interrupted at page 3/1536.",
                  "an answer is awaited up to --timeout, now 60000 ms); Ctrl-C again stops at "
                  "once",
                  "Firmware written"},
        // ... and in JSON its run keeps the promise of an end event, last.
        ShellCase{"SecondCtrlCInJson",
                  "{FLASH} --json --simulate=silent:3 --timeout 60000 write {BIG} > out & p=$!; "
                  "sleep 1.5; kill -INT $p; sleep 0.5; kill -INT $p; wait $p; c=$?; "
                  "tail -n 1 out; exit $c",
                  130,
                  "\"error\":\"interrupted at page 3/1536\",\"event\":\"end\",\"exit_code\":130",
                  ""},
        // With --all, every device's end, then the run's, last.
        ShellCase{"SecondCtrlCWithAllInJson",
                  "{FLASH} --json --all --simulate=devices:2,silent:3 --timeout 60000 write {BIG} "
                  "> out & p=$!; sleep 1.5; kill -INT $p; sleep 0.5; kill -INT $p; wait $p; "
                  "c=$?; grep -c '\"event\":\"end\"' out; tail -n 1 out; exit $c",
                  130, "3\n{\"command\":\"write\",\"elapsed\":", "",
                  "\"path\":"},
        // Say what went wrong.
        ShellCase{"BogusDevicePath", "{FLASH} --device /dev/bogus enter-bootloader", 69,
                  "Corvale not found.", "/dev/bogus: no such HID device"},
        ShellCase{"UnknownCommand", "{FLASH} frobnicate", 64, "", "unknown command: frobnicate"},
        ShellCase{"FileNameLikeAnOption", "{FLASH} --simulate write -image.bin", 64, "",
                  "write '-- -image.bin' or './-image.bin'"},
        ShellCase{"FileNameAfterTheSeparator", "cd \"$(dirname {SMALL})\" && cp {SMALL} ./-image.bin && "
                  "{FLASH} --simulate write -- -image.bin", 0, "Firmware written: 100 bytes", ""},
        ShellCase{"JsonNotFoundEndsWithEnd", "{FLASH} --json enter-bootloader | tail -1", 0,
                  "\"event\":\"end\",\"exit_code\":69", ""},
        ShellCase{"JsonListEndsWithEnd", "{FLASH} --json --simulate=devices:2 list | tail -1", 0,
                  "\"event\":\"end\",\"exit_code\":0", ""},
        ShellCase{"JsonBadCommandLineEndsWithEnd", "{FLASH} --json --bogus", 64,
                  "\"exit_code\":64", "unknown option: --bogus"},
        // Bytes that are no UTF-8 (an argument of another code page) are
        // replaced in the event, never the end of the program.
        ShellCase{"JsonBadCommandLineNotUtf8EndsWithEnd", "{FLASH} --json $'--bogus\\377'", 64,
                  "\"exit_code\":64", "unknown option: --bogus"},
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

// Ctrl-C typed several times at once reach a program as one SIGINT; on its
// terminal a station counts each key: the third ends it at once, every
// board told, and more (a key held down) cannot cut that short; a terminal
// left without its signal keys (by a program killed outright) still stops
// it. The terminal is as it was.
TEST(CorvaleFlashOnATerminal, CountsEachCtrlCTypedAtOnce) {
    const struct {
        int keys;
        const char* terminal; // made so first
    } rows[] = {{3, ""}, {6, ""}, {3, "stty -isig; "}};
    for (const auto& [keys, terminal] : rows) {
        test::TempDir dir;
        dir.Write("fw.bin", test::RandomBytes(3200, 5));
        std::string typed;
        for (int i = 0; i < keys; ++i) {
            typed += "\\003";
        }
        const std::string text =
            "{ sleep 1.5; printf '" + typed + "'; sleep 2; } | script -qec \"" + terminal +
            "stty -a >before; '" +
            std::string(CORVALE_FLASH_PATH) +
            "' --simulate=arrivals:3/100ms,slow:2ms,silent:10@0 --timeout 20000 --log L "
            "station fw.bin; echo exit \\$?; stty -a >after\" /dev/null\n";
        const std::string script = dir.Write("keys.sh", test::Bytes(text.begin(), text.end()));

        const std::string screen = RunFlashScript(script, dir).out;

        EXPECT_NE(screen.find("interrupted a third time"), std::string::npos) << keys << screen;
        EXPECT_NE(screen.find("Board SIM0000 (simulated:0): interrupted after "),
                  std::string::npos)
            << keys << screen;
        EXPECT_NE(screen.find("Station: 2 done, 0 failed, 1 interrupted"), std::string::npos)
            << keys << screen;
        EXPECT_NE(screen.find("exit 130"), std::string::npos) << keys << screen;
        EXPECT_EQ(Count(test::ReadText(dir.PathOf("L")), "\"record\":\"end\""), 3u) << keys;
        EXPECT_EQ(test::ReadText(dir.PathOf("after")), test::ReadText(dir.PathOf("before")))
            << keys;
    }
}

TEST(CorvaleFlashOnATerminal, WaitSaysWhatItWaitsForAndClearsIt) {
    test::TempDir dir;

    const std::string screen =
        OnATerminal(std::string(CORVALE_FLASH_PATH) + " --wait 1.5 enter-bootloader", dir);

    EXPECT_NE(screen.find("Waiting for a Corvale device\u2026 2 s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[KCorvale not found."), std::string::npos) << screen;
}

// A line as its operator stops it: how it stops (Ctrl-C once, twice,
// thrice, SIGTERM as often, SIGKILL) against what each board is doing
// (board 0 written, or waiting for an answer that never comes; boards 1, 2
// and 4 queued; board 3 pulled out while queued). Every board touched has
// one end record and one line, in one word, and the totals add up; after
// SIGKILL the next run names the board left open and ends its record.
struct LineStop {
    const char* name;
    const char* line;       // --simulate=
    std::size_t imageBytes; // 32 a page
    std::vector<std::string> signals;
    int exitCode; // 137: killed
    std::map<std::string, std::string> results; // serial: its end record's result
    unsigned randomSeed = 0; // not 0: the signals come at random moments, results unknown
};

// Board 0 never answers page 3 (a 3 s timeout), or is written for 2 s.
constexpr const char* kSilentLine = "arrivals:5/30ms,slow:5ms,silent:3@0,pull:400ms@3";
constexpr const char* kFlowingLine = "arrivals:5/30ms,slow:5ms,pull:400ms@3";

std::map<std::string, std::string> LineResults(const char* board0) {
    return {{"SIM0000", board0},
            {"SIM0001", "not written"},
            {"SIM0002", "not written"},
            {"SIM0003", "gone before its turn"},
            {"SIM0004", "not written"}};
}

// After SIGKILL: board 0 ended by the next run, board 3 as it was told; the
// boards queued were never touched.
const std::map<std::string, std::string> kAfterKill{{"SIM0000", "interrupted"},
                                                   {"SIM0003", "gone before its turn"}};

class StationStopped : public ::testing::TestWithParam<LineStop> {};

TEST_P(StationStopped, AccountsForEveryBoardItTouched) {
    const LineStop& c = GetParam();
    test::TempDir dir;
    dir.Write("fw.bin", test::RandomBytes(c.imageBytes, 7));
    std::string wait;
    std::string gaps;
    if (c.randomSeed == 0) {
        // Once board 3 is told gone, so that every board is where the row says.
        wait = "for i in $(seq 1200); do\n"
               "  grep -q 'gone before its turn' line.log 2>/dev/null && break; sleep 0.05\n"
               "done\n";
    } else {
        std::srand(c.randomSeed);
        wait = "sleep " + std::to_string(0.1 + (std::rand() % 1500) / 1000.0) + "\n";
    }
    std::string signals;
    for (const std::string& signal : c.signals) {
        const double gap = c.randomSeed == 0 ? 0.3 : (std::rand() % 400) / 1000.0;
        signals += "kill -" + signal + " $p; sleep " + std::to_string(gap) + "\n";
    }
    const std::string text =
        std::string("'") + CORVALE_FLASH_PATH + "' --simulate=" + c.line +
        " --jobs 1 --timeout 3000 --log line.log station fw.bin >out 2>err & p=$!\n" + wait +
        signals + "wait $p; echo $? >code\n" +
        // The next run on the same log, as after a restart.
        (c.exitCode == 137
             ? std::string("'") + CORVALE_FLASH_PATH +
                   "' --simulate --log line.log write fw.bin >next.out 2>next.err\n"
                   // ... and the one after it, which finds the log whole.
                   "'" + CORVALE_FLASH_PATH +
                   "' --simulate --log line.log write fw.bin >after.out 2>after.err\n"
                   "echo $? >after.code\n"
             : "");
    const std::string script = dir.Write("line.sh", test::Bytes(text.begin(), text.end()));

    (void)RunFlashScript(script, dir);

    const std::string out = test::ReadText(dir.PathOf("out"));
    const std::string err = test::ReadText(dir.PathOf("err"));
    const std::string said = "\n--- script:\n" + text + "--- out:\n" + out + "--- err:\n" + err;
    const int code = std::stoi(test::ReadText(dir.PathOf("code")));
    if (c.randomSeed == 0) {
        EXPECT_EQ(code, c.exitCode) << said;
    } else {
        const int stop = c.signals.back() == "TERM" ? 143 : 130;
        EXPECT_TRUE(code == 0 || code == stop || code == 130 || code == 143) << code << said;
    }
    // The records of this station's run (the next run's own board left out).
    std::vector<nlohmann::json> records;
    std::istringstream log(test::ReadText(dir.PathOf("line.log")));
    for (std::string line; std::getline(log, line);) {
        // Time first, as the next run's check of the log's end wants it.
        EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
        records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(records.empty()) << said;
    const std::string run = records.front().at("run");
    std::map<std::string, std::string> results;
    std::map<std::string, int> openStarts; // path: starts not yet ended
    for (const nlohmann::json& record : records) {
        if (record.at("run") != run) {
            continue;
        }
        const std::string serial = record.at("serial");
        if (record.at("record") == "start") {
            EXPECT_EQ(openStarts[record.at("path")]++, 0) << record.dump() << said;
            continue;
        }
        EXPECT_TRUE(results.emplace(serial, record.at("result")).second)
            << "a second end record: " << record.dump() << said;
        if (record.at("result") != "not written" && record.at("result") != "gone before its turn") {
            EXPECT_EQ(openStarts[record.at("path")]--, 1) << "an end without its start"
                                                          << record.dump() << said;
        }
    }
    for (const auto& [path, open] : openStarts) {
        EXPECT_EQ(open, 0) << path << " started and never ended" << said;
    }
    if (c.exitCode == 137) {
        EXPECT_EQ(results, kAfterKill) << said;
        const std::string next = test::ReadText(dir.PathOf("next.err"));
        EXPECT_NE(next.find("board SIM0000 (simulated:0), started "), std::string::npos) << next;
        EXPECT_NE(next.find("was never ended"), std::string::npos) << next;
        EXPECT_EQ(test::ReadText(dir.PathOf("after.code")), "0\n")
            << test::ReadText(dir.PathOf("after.err"));
        EXPECT_EQ(test::ReadText(dir.PathOf("after.err")), "") << "nothing left open";
        return;
    }
    if (c.randomSeed == 0) {
        EXPECT_EQ(results, c.results) << said;
    }
    // One line a board, in the record's word; the totals count those lines.
    std::map<std::string, unsigned> counted;
    for (const auto& [serial, result] : results) {
        const std::string board = "Board " + serial + " (simulated:" +
                                  std::to_string(std::stoi(serial.substr(3))) + "): ";
        std::size_t lines = 0;
        for (std::size_t at = out.find(board); at != std::string::npos;
             at = out.find(board, at + 1)) {
            ++lines;
            EXPECT_EQ(out.compare(at + board.size(), result.size(), result), 0)
                << serial << " is " << result << said;
        }
        EXPECT_EQ(lines, 1u) << serial << said;
        ++counted[result];
    }
    std::string totals = "Station: " + std::to_string(counted["done"]) + " done, " +
                         std::to_string(counted["failed"]) + " failed";
    for (const char* result : {"interrupted", "not written", "gone before its turn"}) {
        if (counted[result] > 0) {
            totals += ", " + std::to_string(counted[result]) + " " + result;
        }
    }
    const std::string lastLine = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(lastLine.rfind(totals, 0), 0u) << totals << said;
    if (std::all_of(c.signals.begin(), c.signals.end(),
                    [](const std::string& signal) { return signal == "TERM"; })) {
        EXPECT_EQ(err.find("Ctrl-C"), std::string::npos) << "a service's journal knows no Ctrl-C"
                                                         << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Line, StationStopped,
    ::testing::Values(
        LineStop{"SilentCtrlCOnce", kSilentLine, 3200, {"INT"}, 130, LineResults("failed")},
        LineStop{"SilentCtrlCTwice", kSilentLine, 3200, {"INT", "INT"}, 130, LineResults("failed")},
        LineStop{"SilentCtrlCThrice", kSilentLine, 3200, {"INT", "INT", "INT"}, 130,
                 LineResults("interrupted")},
        LineStop{"SilentSigtermOnce", kSilentLine, 3200, {"TERM"}, 143, LineResults("failed")},
        LineStop{"SilentSigtermThrice", kSilentLine, 3200, {"TERM", "TERM", "TERM"}, 143,
                 LineResults("interrupted")},
        LineStop{"SilentKilled", kSilentLine, 3200, {"KILL"}, 137, {}},
        LineStop{"FlowingCtrlCOnce", kFlowingLine, 12800, {"INT"}, 130, LineResults("done")},
        LineStop{"FlowingCtrlCTwice", kFlowingLine, 12800, {"INT", "INT"}, 130,
                 LineResults("interrupted")},
        LineStop{"FlowingCtrlCThrice", kFlowingLine, 12800, {"INT", "INT", "INT"}, 130,
                 LineResults("interrupted")},
        LineStop{"FlowingSigtermTwice", kFlowingLine, 12800, {"TERM", "TERM"}, 143,
                 LineResults("interrupted")},
        LineStop{"FlowingKilled", kFlowingLine, 12800, {"KILL"}, 137, {}},
        LineStop{"RandomCtrlCThrice", kFlowingLine, 12800, {"INT", "INT", "INT"}, 0, {}, 11},
        LineStop{"RandomCtrlCTwice", kSilentLine, 3200, {"INT", "INT"}, 0, {}, 12},
        LineStop{"RandomSigtermThrice", kSilentLine, 3200, {"TERM", "TERM", "TERM"}, 0, {}, 13},
        LineStop{"RandomMixed", kFlowingLine, 12800, {"TERM", "INT", "INT"}, 0, {}, 14}),
    test::CaseName{});

} // namespace
} // namespace corvale
