// SPDX-License-Identifier: MIT
// `convert` and `info`: the image `write` would send, without a device.
#include "CorvaleFlashTest.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"

#include <fstream>
#include <iterator>

namespace corvale::cli {
namespace {

using namespace flash_test;

using test::PageLines;

// Checks that `convert` and `info` lay out an image as `write` would, comparing files, stdout,
// stderr and exit codes after each run. The convert tests cover a file, standard output, a
// terminal, and output that has to survive a failure. The info tests take one small image per
// format and hold the `info` event against the `image` event of a later `write`. Runs within a
// test share the captured streams, so these are cleared before a second run is read, and the
// fixture's backend decides whether any device is there.
TEST_F(CorvaleFlash, ConvertWritesTheRawImageWithoutAnyDevice) {
    backend = &noDevices;
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));
    const std::string raw = dir.PathOf("image.bin");

    EXPECT_EQ(Run({"convert", file, raw}), 0) << err.str();

    std::ifstream in(raw, std::ios::binary);
    const Bytes written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, (Bytes{0x0A, 0x0B, 0xFF, 0x0C}));
    EXPECT_EQ(Out(),
              Lines{"Converted " + file + ": 4 bytes from 0x00000100, written to " + raw + "."});
}

TEST_F(CorvaleFlash, ConvertThatCannotWriteFails) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    // The image itself is good; only the output folder is missing, so the failure comes from
    // writing.
    EXPECT_EQ(Run({"convert", file, dir.PathOf("no/such/folder/image.bin")}), 74);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
}

TEST_F(CorvaleFlash, ConvertToStandardOutputWritesTheBytesAlone) {
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"convert", file, "-"}), 0) << err.str();

    // The literal holds no zero byte, so the string gets all four bytes, and a single extra
    // character of report on stdout would break the equality. The third byte is fill: the data
    // covers 0x100-0x101 and 0x103, and the gap at 0x102 reads 0xFF.
    EXPECT_EQ(out.str(), std::string("\x0A\x0B\xFF\x0C"));
    EXPECT_NE(err.str().find("written to standard output"), std::string::npos);
}

TEST_F(CorvaleFlash, ConvertRefusesToWriteBinaryOntoATerminal) {
    // The only difference from the previous test, where the same command succeeds.
    outIsTerminal = true;
    const std::string file = dir.Write("image.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));

    EXPECT_EQ(Run({"convert", file, "-"}), 64);

    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("standard output is a terminal"), std::string::npos);
}

TEST_F(CorvaleFlash, ConvertThatFailsLeavesTheOldOutputWhole) {
    const std::string old = dir.Write("image.bin", Bytes(100, 0x55));

    // The input breaks off inside its first record. Opening the output before the input had been
    // read through would already have emptied the old file.
    EXPECT_EQ(Run({"convert", dir.Write("bad.hex", Bytes{':', '0', '0'}), old}), 65);

    std::ifstream in(old, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), Bytes(100, 0x55));
}

// `info` and the `image` event describe the same image, per format.
struct InfoCase {
    const char* name;
    std::string fileName;
    Bytes file;
    std::string format;
    std::uint64_t base;
    std::uint64_t length;
    // Covers the bytes and not their address: the Elf and Raw rows both hold 1 to 6 and share one
    // value, although their bases differ.
    std::uint32_t crc32;
    std::vector<std::string> from; // where each run of data came from
};

class Info : public CorvaleFlash, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(Info, TellsFormatRunsBaseLengthAndCrc) {
    const InfoCase& c = GetParam();
    const std::string file = dir.Write(c.fileName, c.file);
    // With no device on the bus, a success shows that info needs none; write gets the fixture's
    // bus back below.
    backend = &noDevices;

    ASSERT_EQ(Run({"--json", "info", file}), 0) << err.str();

    const Json info = Events().front();
    EXPECT_EQ(info.at("event"), "info");
    EXPECT_EQ(info.at("format"), c.format);
    EXPECT_EQ(info.at("base"), c.base);
    EXPECT_EQ(info.at("length"), c.length);
    // Rounds up to whole pages of 32 bytes: 4 bytes give 35 / 32 = 1, and 33 would give 64 / 32 =
    // 2.
    EXPECT_EQ(info.at("pages"), (c.length + 31) / 32);
    EXPECT_EQ(info.at("crc32"), c.crc32);
    std::vector<std::string> from;
    for (const Json& run : info.at("runs")) {
        from.push_back(run.at("from"));
    }
    EXPECT_EQ(from, c.from);

    // write says the same of it before it looks for a device.
    out.str("");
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

    // Both ends of a range are included, so 0x100-0x101 is 2 bytes. The length of 4 also counts
    // the filled gap at 0x102, while the data lines leave it out.
    EXPECT_EQ(Out(), (Lines{"File:    " + file, "Format:  Intel HEX",
                            "Data:    0x00000100-0x00000101  2 bytes  line 1",
                            "         0x00000103-0x00000103  1 byte  line 2", "Base:    0x00000100",
                            "Length:  4 bytes, 1 page of 32 bytes", "Fill:    0xFF",
                            "CRC-32:  0xD83E61C0"}));
    EXPECT_TRUE(device.ReceivedReports().empty());
}

#ifndef _WIN32
// Under --json the events go to stdout, where image bytes would corrupt them, so the refusal has
// to recognise the stream by its path as well as by "-". Left out on Windows, which has no
// /dev/stdout.
TEST_F(CorvaleFlash, ConvertUnderJsonRefusesStandardOutputByAnyName) {
    EXPECT_EQ(Run({"--json", "convert", dir.Write("a.bin", Bytes(10, 1)), "/dev/stdout"}), 64);
    EXPECT_NE(err.str().find("is standard output"), std::string::npos) << err.str();
}
#endif

} // namespace
} // namespace corvale::cli
