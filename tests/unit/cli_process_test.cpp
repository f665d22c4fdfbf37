// Runs the built corvale-flash as a separate process, the way scripts and
// production lines use it: real argv, real stdout, stderr and exit status.
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>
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

ProcessResult RunFlash(const std::string& arguments, const test::TempDir& dir) {
    const std::string errFile = dir.PathOf("stderr.txt");
    const std::string command =
        std::string("'") + CORVALE_FLASH_PATH + "' " + arguments + " 2>'" + errFile + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return {-1, "", ""};
    }
    ProcessResult result;
    result.out = ReadAll(pipe);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::FILE* err = std::fopen(errFile.c_str(), "rb");
    if (err != nullptr) {
        result.err = ReadAll(err);
        std::fclose(err);
    }
    return result;
}

TEST(CorvaleFlashProcess, SimulatedWriteOfThirtyThreeBytes) {
    test::TempDir dir;
    const std::string image = dir.Write("image.bin", test::RandomBytes(33, 1));

    const ProcessResult result = RunFlash("--simulate write '" + image + "'", dir);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.substr(0, result.out.rfind(", ")),
              "Corvale found.\nPage written: 0/2\nPage written: 1/2\n"
              "Firmware written: 33 bytes in 2 pages");
    EXPECT_EQ(result.out.substr(result.out.size() - 4), " s.\n");
    // Not a terminal: no progress bar on stderr.
    EXPECT_EQ(result.err, "");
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

} // namespace
} // namespace corvale
