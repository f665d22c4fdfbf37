// SPDX-License-Identifier: MIT
// `write`: what it prints and exits with for each way a write goes, the
// files it takes (piped ones too) and refuses, --all, --log, --wait,
// --timeout, --enter-bootloader, and the advice after a failure.
#include "image/FirmwareImage.h"
#include "CorvaleFlashTest.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"

#include <algorithm>
#include <map>
#include <optional>
#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace corvale::cli {
namespace {

using namespace flash_test;

using test::PageLines;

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
    // A late copy comes with the next report, never of itself while a slow
    // machine (valgrind) takes its time between two pages. From a device
    // that answers at once, a copy is as quick as an answer: one that takes
    // its time, as a device on a bus does, shows the copy for what it is;
    // 200 ms, so that a program slowed down by valgrind (whose own work
    // between a page's stamp and its write counts as the device's time) still
    // finds the page's own answer in time.
    device.SetCopyDelay(std::chrono::hours{1});
    if (std::any_of(c.faults.begin(), c.faults.end(),
                    [](const DeviceFault& fault) { return fault.kind == Kind::LateCopy; })) {
        device.SetAnswerDelay(std::chrono::milliseconds{200});
    }
    std::vector<std::string> args = c.options;
    args.push_back(dir.Write("image.bin", test::RandomBytes(c.fileSize, 9)));

    EXPECT_EQ(Run(args), c.exitCode);

    // What is to be written is said before the device is looked for.
    Lines expected = c.out;
    const bool quiet = std::find(args.begin(), args.end(), "--quiet") != args.end();
    if (c.exitCode != 65 && !quiet) {
        const std::size_t pages = (c.fileSize + 31) / 32;
        expected.insert(expected.begin(), "Image: raw, " + std::to_string(c.fileSize) +
                                              (c.fileSize == 1 ? " byte, " : " bytes, ") +
                                              std::to_string(pages) +
                                              (pages == 1 ? " page." : " pages."));
    }
    EXPECT_EQ(Out(), expected);
    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
    const bool completed = c.exitCode == 0;
    EXPECT_EQ(device.EndOfTransferCount(), completed ? 1u : 0u);
}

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

TEST_F(CorvaleFlash, FileErrorsNameTheFileAndTheSystemsReason) {
    const std::string missing = dir.PathOf("missing.bin");
    EXPECT_EQ(Run({"write", missing}), 66);
    EXPECT_EQ(Out(), Lines{});
    EXPECT_EQ(err.str(), "File open error.\n" + missing + ": No such file or directory\n");
    EXPECT_TRUE(device.ReceivedReports().empty());
}

TEST_F(CorvaleFlash, FolderIsAnOpenError) {
    EXPECT_EQ(Run({"write", dir.PathOf("")}), 66);
    EXPECT_NE(err.str().find("File open error.\n"), std::string::npos);
    EXPECT_NE(err.str().find("not a regular file"), std::string::npos);
}

// The file is checked before any device is looked for, or waited for: with
// the order reversed this would wait 30 s and then say "not found".
TEST_F(CorvaleFlash, BadFileIsToldBeforeAnyDeviceIsLookedFor) {
    backend = &noDevices;
    EXPECT_EQ(Run({"--wait", "30", "write", dir.PathOf("missing.bin")}), 66);
    EXPECT_EQ(Out(), Lines{});
    EXPECT_NE(err.str().find("File open error.\n"), std::string::npos);
}

// A board plugged in during --wait is taken as soon as it is there; with a
// serial number, only the board that has it.
struct LateRun {
    const char* name;
    std::vector<std::string> args;
    std::string entered;
};

class LateBoard : public CorvaleFlash, public ::testing::WithParamInterface<LateRun> {};

TEST_P(LateBoard, IsCaughtByTheWait) {
    backend = &noDevices;
    std::thread plugger([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds{300});
        noDevices.AddDevice("/dev/hidraw5", kCorvaleIds, "OTHER");
        noDevices.AddDevice("/dev/hidraw6", kCorvaleIds, "LATE");
    });
    const int code = Run(GetParam().args);
    plugger.join();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(Out(), FOUND);
    for (const char* path : {"/dev/hidraw5", "/dev/hidraw6"}) {
        EXPECT_EQ(noDevices.DeviceAt(path)->EnterBootloaderCount(),
                  path == GetParam().entered ? 1u : 0u)
            << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LateBoard,
    ::testing::Values(LateRun{"First", {"--wait", "30", "enter-bootloader"}, "/dev/hidraw5"},
                      LateRun{"BySerial",
                              {"--wait", "30", "--serial", "LATE", "enter-bootloader"},
                              "/dev/hidraw6"}),
    test::CaseName{});

struct TimeoutRun {
    const char* name;
    std::vector<std::string> options;
    std::chrono::milliseconds timeout;
};

class TimeoutOption : public CorvaleFlash, public ::testing::WithParamInterface<TimeoutRun> {};

TEST_P(TimeoutOption, ReachesTheLink) {
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"write", dir.Write("a.bin", Bytes(3, 1))});
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(device.Timeout(), GetParam().timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, TimeoutOption,
    ::testing::Values(TimeoutRun{"Given", {"--timeout", "250"}, std::chrono::milliseconds{250}},
                      TimeoutRun{"DefaultFiveSeconds", {}, std::chrono::seconds{5}}),
    test::CaseName{});


TEST_F(CorvaleFlash, WritesAnIntelHexFileAsTheImageItDescribes) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"--json", "--quiet", "write", file}), 0) << err.str();

    const Bytes sent{0x0A, 0x0B, 0xFF, 0x0C};
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(sent, kPageSize));
    const Json end = Events().back();
    EXPECT_EQ(end.at("base"), 0x100);
    EXPECT_EQ(end.at("length"), 4);
}

TEST_F(CorvaleFlash, BaseAndFillShapeTheImage) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"--base", "0xFE", "--fill", "0", "write", file}), 0) << err.str();

    const Bytes sent{0, 0, 0x0A, 0x0B, 0, 0x0C};
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(sent, kPageSize));
}

TEST_F(CorvaleFlash, ForcedRawSendsTheFileAsItStands) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"--format", "raw", "write", file}), 0) << err.str();

    EXPECT_EQ(device.RebuiltImage(),
              test::ZeroPaddedToPages(Bytes(SMALL_HEX.begin(), SMALL_HEX.end()), kPageSize));
}

TEST_F(CorvaleFlash, BadRecordIsAFileErrorNamingItsLine) {
    const std::string text = ":020100000A0BE8\n:010103000CEE\n";
    const std::string file = dir.Write("bad.hex", Bytes(text.begin(), text.end()));

    EXPECT_EQ(Run({"write", file}), 65);

    EXPECT_EQ(err.str(), "Firmware file error.\n" + file +
                             ": line 2: bad checksum (0xEE, the record needs 0xEF)\n");
    EXPECT_TRUE(device.ReceivedReports().empty());
}

// What must never reach a device, and what cannot mean what it says: each
// is refused before any device is looked for.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args; // "%hex", "%raw", "%junk", "%cut", "%nodata" name files
    int exitCode;
    std::string errContains;
};

class Refusal : public CorvaleFlash, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, SendsNothingAndSaysWhy) {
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
        args.push_back(file == files.end()
                           ? arg
                           : dir.Write(arg == "%raw" || arg == "%text" ? arg.substr(1) + ".bin"
                                                                       : arg.substr(1) + ".hex",
                                       Bytes(file->second.begin(), file->second.end())));
    }
    if (args.back() == "%same") {
        args.back() = args[args.size() - 2];
    }

    EXPECT_EQ(Run(args), GetParam().exitCode);

    EXPECT_NE(err.str().find(GetParam().errContains), std::string::npos) << err.str();
    EXPECT_TRUE(device.ReceivedReports().empty());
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
    const char* name;
    std::optional<std::string> piped; // nullopt: the program has no standard input
    bool terminal;
    std::vector<std::string> args;
    int exitCode;
    std::string errContains; // empty: stderr stays empty
    Bytes sent;              // the image the device rebuilt; empty: no report at all
};

class Piped : public CorvaleFlash, public ::testing::WithParamInterface<PipedCase> {};

TEST_P(Piped, ImageComesFromStandardInput) {
    const PipedCase& c = GetParam();
    std::istringstream stream(c.piped.value_or(""));
    input = c.piped ? &stream : nullptr;
    inputIsTerminal = c.terminal;

    EXPECT_EQ(Run(c.args), c.exitCode);

    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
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
    std::istringstream nothing;
    input = &nothing;

    EXPECT_EQ(Run({"--json", "write", "-"}), 65);

    const std::vector<Json> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("file"), "standard input") << events[0].dump();
    EXPECT_EQ(events[1].at("error"), "Firmware file error. standard input: the file is empty");
}

// --base and --fill as firmware developers write numbers: decimal or 0x;
// a leading 0 is refused, never read as octal.
TEST_F(CorvaleFlash, BaseAndFillTakeDecimalOrHexadecimalOnly) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));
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
        args.insert(args.end(), {"info", file});
        err.str("");
        EXPECT_EQ(Run(args), code) << option[0] << " " << option[1] << ": " << err.str();
        if (code == 64) {
            EXPECT_NE(err.str().find("'" + option[1] + "' is not"), std::string::npos) << err.str();
        }
    }
}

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
        for (const std::string& line : Out()) {
            if (line.starts_with(prefix)) {
                own.push_back(line.substr(prefix.size()));
            }
        }
        EXPECT_EQ(own, (Lines{"Corvale found.", "Page written: 0/2", "Page written: 1/2",
                              "Firmware written: 40 bytes in 2 pages, S s."}))
            << path;
    }
    ASSERT_EQ(Out().size(), 9u);
    EXPECT_EQ(Out().front(), "Image: raw, 40 bytes, 2 pages."); // once, for every device
}

TEST_F(CorvaleFlash, AllFailsWithTheFirstFailuresCode) {
    hid.AddDevice("/dev/hidraw4").AddFault({Kind::NoAnswer, 0});
    hid.AddDevice("/dev/hidraw5").AddFault({Kind::RefusePage, 1});

    EXPECT_EQ(Run({"--all", "--timeout", "5", "write", dir.Write("a.bin", Bytes(64, 1))}), 74);

    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    const Lines lines = Out();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[/dev/hidraw5] Page write error: 1/2"),
              lines.end());
}

// --log: one record a board that was found, written or not, each saying
// which board and how it ended, as the device saw it.
TEST_F(CorvaleFlash, LogKeepsARecordOfEveryBoard) {
    hid.AddDevice("/dev/hidraw4", kCorvaleIds, "B2").AddFault({Kind::RefusePage, 1});
    hid.AddDevice("/dev/hidraw5", kCorvaleIds, "C3");
    hid.RefuseOpen("/dev/hidraw5", OpenFailure::AccessDenied, "Permission denied");
    const std::string log = dir.PathOf("line.log");
    const Bytes image = test::RandomBytes(64, 5);

    EXPECT_EQ(Run({"--all", "--log", log, "write", dir.Write("a.bin", image)}), 76);

    std::map<std::string, Json> byPath;
    for (const std::string& line : SplitLines(test::ReadText(log))) {
        const Json record = Json::parse(line);
        byPath[record.at("path")] = record;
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
    for (const std::string& log : {dir.PathOf("no/such/folder/line.log"), firmware}) {
        err.str("");
        EXPECT_EQ(Run({"--log", log, "write", firmware}), 73) << log;
        EXPECT_NE(err.str().find("the production log cannot be opened for appending: " + log),
                  std::string::npos)
            << err.str();
    }
    EXPECT_TRUE(device.ReceivedReports().empty());
    EXPECT_EQ(test::ReadText(firmware), std::string(64, '\x01'));
}

#if defined(__linux__)
// A disk with room for about one record: the next ones find it full.
class CorvaleFlashOnAFullDisk : public CorvaleFlash {
protected:
    [[noreturn]] void RunWithRoomForOneRecord(std::vector<std::string> args) {
        const rlimit room{700, 700};
        setrlimit(RLIMIT_FSIZE, &room);
        std::signal(SIGXFSZ, SIG_IGN);
        const int code = Run(std::move(args));
        std::cerr << err.str();
        std::_Exit(code); // no exit handlers: a sanitizer's report would change the code
    }

    void ExpectWholeRecordsOnly() const {
        const Lines records = SplitLines(test::ReadText(log));
        EXPECT_GE(records.size(), 1u);
        EXPECT_LT(records.size(), 3u);
        for (const std::string& line : records) {
            EXPECT_TRUE(Json::parse(line).is_object()) << line;
        }
    }

    const std::string log = dir.PathOf("line.log");
    const std::string firmware = dir.Write("a.bin", Bytes(64, 1));
};

// The board was written, but without its record the run cannot say 0.
TEST_F(CorvaleFlashOnAFullDisk, WriteFailsTheRunAndKeepsWholeRecords) {
    hid.AddDevice("/dev/hidraw4");
    hid.AddDevice("/dev/hidraw5");

    EXPECT_EXIT(RunWithRoomForOneRecord({"--all", "--log", log, "write", firmware}),
                ::testing::ExitedWithCode(74),
                "the production log could not be written: File too large");
    ExpectWholeRecordsOnly();
}

// In the middle of a line: the station takes no new board, says so, and
// ends by itself with 74 once the board in progress is done.
TEST_F(CorvaleFlashOnAFullDisk, StationStopsTakingBoards) {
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
    explicit PluggedAfterTheListing(HidBackend& inner) : inner_(inner) {}
    HidEnumerator& Enumerator() override { return *this; }
    std::unique_ptr<HidLink> NewLink() override { return inner_.NewLink(); }
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>& visit) override {
        if (looks_++ == 0) {
            return {};
        }
        return inner_.Enumerator().ForEachInterface(visit);
    }

private:
    HidBackend& inner_;
    int looks_ = 0;
};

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
    EXPECT_EQ(events, (std::vector<std::string>{"image", "found", "bootloader", "page written",
                                                "page written", "end"}));
    EXPECT_EQ(Events()[2].at("restarted"), true);
    EXPECT_EQ(Events().back().at("restarted"), true);
}

TEST_F(CorvaleFlash, ApplicationWrittenAsItIsAnswersNoPage) {
    hid.StartInApplication(kPath, std::chrono::milliseconds{50});

    EXPECT_EQ(Run({"--timeout", "50", "write", dir.Write("a.bin", Bytes(40, 1))}), 74);

    EXPECT_EQ(device.EnterBootloaderCount(), 0u);
    EXPECT_EQ(device.PagesAccepted(), 0u);
}

TEST_F(CorvaleFlash, AllWithoutDevicesIsNotFound) {
    backend = &noDevices;
    EXPECT_EQ(Run({"--all", "enter-bootloader"}), 69);
    EXPECT_EQ(Out(), (Lines{"Corvale not found."}));
}

TEST_F(CorvaleFlash, AllAndDeviceTogetherAreABadCommandLine) {
    EXPECT_EQ(Run({"--all", "--device", kPath, "enter-bootloader"}), 64);
}

TEST_F(CorvaleFlash, UnansweredPageHintsAtTheTimeout) {
    device.AddFault({DeviceFault::Kind::NoAnswer, 1});
    EXPECT_EQ(Run({"--timeout", "20", "write", dir.Write("a.bin", Bytes(40, 1))}), 74);
    // As one line, however it was wrapped to the terminal.
    const std::string said = std::regex_replace(err.str(), std::regex("\n +"), " ");
    EXPECT_NE(said.find("hint: the device now holds part of the new image: write it again, "
                        "or give it more time with --timeout MS (now 20 ms)"),
              std::string::npos)
        << said;
}

// Hints as each failure needs them: a stop before any page, a device gone,
// the text of a hint with commands in it.
struct HintCase {
    const char* name;
    std::vector<DeviceFault> faults;
    int exitCode;
    const char* hint; // as one line, however it was wrapped
};

class Hints : public CorvaleFlash, public ::testing::WithParamInterface<HintCase> {};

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
    EXPECT_EQ(said.find('\n', said.find("hint: ")), said.size() - 1) << err.str();
}

// The advice every front end gives for each fault is the fault table's
// (tests/data/faults); here, how corvale-flash says it, and its own ways
// (--enter-bootloader, --timeout).
// clang-format off
INSTANTIATE_TEST_SUITE_P(Failures, Hints, ::testing::Values(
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
             "and write the image again"}),
    test::CaseName{});
// clang-format on

TEST_F(CorvaleFlash, HintKeepsItsCommandsWholeOnANarrowTerminal) {
    hid.RefuseOpen(kPath, OpenFailure::AccessDenied, "Permission denied");
    const Console narrow{out, err, false, false, 80, 40};
    EXPECT_EQ(RunCorvaleFlash(
                  {"enter-bootloader"}, narrow,
                  [this](const Options&) { return std::make_unique<BorrowedBackend>(*backend); }),
              77);
    const Lines lines = SplitLines(err.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("hint: ", 0), 0u) << err.str();
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("      ", 0), 0u) << "under the hint: " << lines[i];
        if (lines[i].find("corvale-flash udev-rule") != std::string::npos) {
            EXPECT_NE(lines[i].find("70-corvale.rules"), std::string::npos)
                << "a command cut in two: " << err.str();
        }
    }
}

TEST_F(CorvaleFlash, AllWithAFailedListingNeverSaysDone) {
    hid.FailEnumeration();
    EXPECT_EQ(Run({"--json", "--all", "write", dir.Write("a.bin", Bytes(10, 1))}), 71);
    EXPECT_EQ(device.PagesAccepted(), 0u);
    EXPECT_EQ(Events().back().at("result"), "failed");
    EXPECT_FALSE(Events().back().value("error", "").empty());
}

TEST_F(CorvaleFlash, UnknownSerialHintReachesTheJsonEndOfAWrite) {
    SimulatedHid serials;
    serials.AddDevice("/dev/a", kCorvaleIds, "A-17");
    backend = &serials;
    EXPECT_EQ(Run({"--json", "--serial", "NOPE", "write", dir.Write("a.bin", Bytes(10, 1))}), 69);
    const std::vector<Json> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("event"), "end");
    EXPECT_EQ(events.back().value("hint", ""), "the serial numbers present are A-17");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const Json& event) { return event.at("event") == "end"; }),
              1);
}

} // namespace
} // namespace corvale::cli
