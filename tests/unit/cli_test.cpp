#include "cli/ConsoleWindow.h"
#include "cli/CorvaleFlash.h"
#include "sim/VirtualDevice.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace corvale::cli {
namespace {

using test::Bytes;
using Lines = std::vector<std::string>;
using Kind = DeviceFault::Kind;

// Lends the test's own virtual device to the program, or finds nothing.
class BorrowedDeviceFinder final : public DeviceFinder {
public:
    explicit BorrowedDeviceFinder(VirtualDevice* device) : device_(device) {}
    DeviceLink* FindDevice(WindowFacilities& window) override {
        window.AppendLog(device_ != nullptr ? TEXT_DEVICE_FOUND : TEXT_DEVICE_NOT_FOUND);
        return device_;
    }

private:
    VirtualDevice* device_;
};

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The summary's duration varies from run to run; everything else must not.
Lines WithoutDurations(Lines lines) {
    static const std::regex duration(", [0-9]+\\.[0-9][0-9] s\\.$");
    for (std::string& line : lines) {
        line = std::regex_replace(line, duration, ", S s.");
    }
    return lines;
}

class CorvaleFlash : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args) {
        const Console console{out, err, false};
        return RunCorvaleFlash(args, console, [this](const Options&) {
            return std::make_unique<BorrowedDeviceFinder>(devicePresent ? &device : nullptr);
        });
    }
    Lines Out() const { return WithoutDurations(SplitLines(out.str())); }

    test::TempDir dir;
    VirtualDevice device;
    bool devicePresent = true;
    std::ostringstream out;
    std::ostringstream err;
};

Lines PageLines(std::uint32_t accepted, std::uint32_t total) {
    Lines lines;
    for (std::uint32_t page = 0; page < accepted; ++page) {
        lines.push_back("Page written: " + std::to_string(page) + "/" + std::to_string(total));
    }
    return lines;
}

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct WriteCase {
    const char* name;
    std::size_t fileSize;
    std::vector<DeviceFault> faults;
    std::vector<std::string> options; // FILE is appended after these
    int exitCode;
    Lines out;
    std::string errContains; // empty: stderr must stay empty
};

class WriteCommandCase : public CorvaleFlash, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteCommandCase, PrintsTheLogAndExitsWithItsCode) {
    const WriteCase& c = GetParam();
    for (const DeviceFault& fault : c.faults) {
        device.AddFault(fault);
    }
    std::vector<std::string> args = c.options;
    args.push_back(dir.Write("image.bin", test::RandomBytes(c.fileSize, 9)));

    EXPECT_EQ(Run(args), c.exitCode);

    EXPECT_EQ(Out(), c.out);
    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
    const bool completed = c.exitCode == 0;
    EXPECT_EQ(device.EndOfTransferCount(), completed ? 1u : 0u);
}

const Lines FOUND{"Corvale found."};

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
        WriteCase{"EmptyImage",
                  0,
                  {},
                  {"write"},
                  0,
                  {"Corvale found.", "Firmware written: 0 bytes in 0 pages, S s."},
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
                  ""},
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
                  ""},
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
                  "only part of a report"},
        WriteCase{"ShortAnswer",
                  320,
                  {{Kind::ShortAnswer, 7}},
                  {"write"},
                  74,
                  Concat({FOUND, PageLines(7, 10), {"Page write error: 7/10"}}),
                  "only part of a report"},
        WriteCase{"DeviceGoneMidTransfer",
                  320,
                  {{Kind::GoneAfter, 4}},
                  {"write"},
                  74,
                  Concat({FOUND, PageLines(5, 10), {"Page write error: 5/10"}}),
                  "the device is gone"},
        WriteCase{"EndOfTransferNotWritten",
                  320,
                  {{Kind::GoneAfter, 9}},
                  {"write"},
                  74,
                  Concat({FOUND, PageLines(10, 10), {"End of transfer error."}}),
                  "end of transfer"},
        WriteCase{
            "TooLong", 49153, {}, {"write"}, 65, {"Corvale found."}, "Firmware file error.\n"}),
    test::CaseName{});

TEST_F(CorvaleFlash, FileErrorsNameTheFileAndTheSystemsReason) {
    const std::string missing = dir.PathOf("missing.bin");
    EXPECT_EQ(Run({"write", missing}), 66);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_EQ(err.str(), "File open error.\n" + missing + ": No such file or directory\n");
    EXPECT_TRUE(device.ReceivedReports().empty());
}

TEST_F(CorvaleFlash, FolderIsAnOpenError) {
    EXPECT_EQ(Run({"write", dir.PathOf("")}), 66);
    EXPECT_NE(err.str().find("File open error.\n"), std::string::npos);
    EXPECT_NE(err.str().find("not a regular file"), std::string::npos);
}

TEST_F(CorvaleFlash, NoDeviceMeansNotFoundBeforeTheFileIsLookedAt) {
    devicePresent = false;
    EXPECT_EQ(Run({"write", dir.PathOf("missing.bin")}), 69);
    EXPECT_EQ(Out(), (Lines{"Corvale not found."}));
    EXPECT_EQ(err.str(), "");
}

TEST_F(CorvaleFlash, TimeoutOptionReachesTheLink) {
    EXPECT_EQ(Run({"--timeout", "250", "write", dir.Write("a.bin", Bytes(3, 1))}), 0);
    EXPECT_EQ(device.Timeout(), std::chrono::milliseconds{250});
}

TEST_F(CorvaleFlash, DefaultTimeoutIsFiveSeconds) {
    EXPECT_EQ(Run({"write", dir.Write("a.bin", Bytes(3, 1))}), 0);
    EXPECT_EQ(device.Timeout(), std::chrono::seconds{5});
}

TEST_F(CorvaleFlash, EnterBootloaderLogsOnlyTheDiscovery) {
    EXPECT_EQ(Run({"enter-bootloader"}), 0);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_EQ(device.ReceivedReports(),
              std::vector<Report>{BuildCommandReport(CMD_ENTER_BOOTLOADER)});
}

TEST_F(CorvaleFlash, EnterBootloaderWithoutDeviceIsNotFound) {
    devicePresent = false;
    EXPECT_EQ(Run({"enter-bootloader"}), 69);
    EXPECT_EQ(Out(), (Lines{"Corvale not found."}));
}

TEST_F(CorvaleFlash, EnterBootloaderThatCannotBeWrittenFails) {
    device.Unplug();
    EXPECT_EQ(Run({"enter-bootloader"}), 74);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_NE(err.str().find("the device is gone"), std::string::npos);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string outContains;
};

class CommandLine : public CorvaleFlash, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLine, IsCheckedBeforeAnyDeviceIsTouched) {
    const UsageCase& c = GetParam();
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_NE(out.str().find(c.outContains), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find(" found."), std::string::npos);
    EXPECT_TRUE(device.ReceivedReports().empty());
    if (c.exitCode != 0) {
        EXPECT_NE(err.str(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLine,
    ::testing::Values(
        UsageCase{"NoCommand", {}, 64, ""}, UsageCase{"WriteWithoutFile", {"write"}, 64, ""},
        UsageCase{"UnknownOption", {"--bogus", "write", "x.bin"}, 64, ""},
        UsageCase{"UnknownCommand", {"frobnicate"}, 64, ""},
        UsageCase{"ZeroTimeout", {"--timeout", "0", "write", "x.bin"}, 64, ""},
        UsageCase{"TimeoutNotANumber", {"--timeout", "soon", "write", "x.bin"}, 64, ""},
        UsageCase{"TwoCommands", {"enter-bootloader", "write", "x.bin"}, 64, ""},
        UsageCase{"HelpListsExitCodes", {"--help"}, 0, "76  a page was refused by the device"},
        UsageCase{"Version", {"--version"}, 0, "corvale-flash "}),
    test::CaseName{});

struct ProgressCase {
    const char* name;
    int position, minimum, maximum;
    std::string drawn;
};

class ProgressBar : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressBar, RendersItsPositionInTheRange) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(RenderProgress(c.position, c.minimum, c.maximum, 10), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Bars, ProgressBar,
    ::testing::Values(ProgressCase{"Start", 0, 0, 10, "[..........] 0/10"},
                      ProgressCase{"Half", 768, 0, 1536, "[#####.....] 768/1536"},
                      ProgressCase{"Done", 3, 0, 3, "[##########] 3/3"},
                      ProgressCase{"EmptyTransfer", 0, 0, 0, "[##########] 0/0"},
                      ProgressCase{"PastTheEnd", 12, 0, 10, "[##########] 10/10"}),
    test::CaseName{});

TEST(ConsoleWindowOnTerminal, KeepsTheBarOffStdoutAndClearsItAroundLogLines) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, true};
    {
        ConsoleWindow window{console, false, "x.bin"};
        window.SetProgressPosition(0);
        window.SetProgressMin(0);
        window.SetProgressMax(2);
        window.AppendLog("Page written: 0/2");
        window.SetProgressPosition(1);
    }
    EXPECT_EQ(out.str(), "Page written: 0/2\n");
    const std::string bar = err.str();
    EXPECT_NE(bar.find("\r\033[K"), std::string::npos);
    EXPECT_NE(bar.find("] 1/2"), std::string::npos);
    EXPECT_EQ(bar.back(), '\n');
}

} // namespace
} // namespace corvale::cli
