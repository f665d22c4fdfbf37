// Toolchain files to raw images: a table of small files per format with the
// image or the error each must give, and round trips through files the test
// writes itself.
#include "image/Formats.h"
#include "protocol/Report.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace corvale {
namespace {

using test::Bytes;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// One record of each format, checksum computed here.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    Bytes record{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset & 0xFF), type};
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : record) {
        sum += byte;
    }
    record.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    for (const std::uint8_t byte : record) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    return line + "\r\n";
}

std::string SRecord(char type, std::uint32_t address, std::size_t addressBytes, const Bytes& data) {
    Bytes record{static_cast<std::uint8_t>(addressBytes + data.size() + 1)};
    for (std::size_t k = addressBytes; k-- > 0;) {
        record.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
    }
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : record) {
        sum += byte;
    }
    record.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
    std::string line = std::string("S") + type;
    for (const std::uint8_t byte : record) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    return line + "\n";
}

std::string ToIntelHex(const Bytes& image, std::uint32_t base) {
    std::string file = HexRecord(
        0x04, 0, {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)});
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const auto end =
            image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, image.size()));
        file += HexRecord(0x00, static_cast<std::uint16_t>((base + at) & 0xFFFF),
                          Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
    return file + HexRecord(0x01, 0, {});
}

std::string ToSRecords(const Bytes& image, std::uint32_t base) {
    std::string file = SRecord('0', 0, 2, Text("corvale"));
    for (std::size_t at = 0; at < image.size(); at += 32) {
        const auto end =
            image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 32, image.size()));
        file += SRecord('3', static_cast<std::uint32_t>(base + at), 4,
                        Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
    return file + SRecord('7', base, 4, {});
}

// A minimal ELF file: the header, one program header per segment, the data.
struct Segment {
    std::uint64_t physical;
    Bytes data;
    std::uint32_t type = 1; // PT_LOAD
};

Bytes ToElf(const std::vector<Segment>& segments, bool is64, bool bigEndian) {
    const std::size_t header = is64 ? 64 : 52;
    const std::size_t entry = is64 ? 56 : 32;
    Bytes file(header + entry * segments.size(), 0);
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) {
            file[at + (bigEndian ? size - 1 - k : k)] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    };
    file[0] = 0x7F;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = is64 ? 2 : 1;
    file[5] = bigEndian ? 2 : 1;
    file[6] = 1;
    put(is64 ? 32 : 28, header, is64 ? 8 : 4); // e_phoff
    put(is64 ? 54 : 42, entry, 2);             // e_phentsize
    put(is64 ? 56 : 44, segments.size(), 2);   // e_phnum
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t at = header + i * entry;
        const std::size_t offset = file.size();
        put(at, segments[i].type, 4);
        if (is64) {
            put(at + 8, offset, 8);
            put(at + 16, segments[i].physical + 0x1000, 8); // a virtual address elsewhere
            put(at + 24, segments[i].physical, 8);
            put(at + 32, segments[i].data.size(), 8);
            put(at + 40, segments[i].data.size() + 16, 8); // memory size: some .bss too
        } else {
            put(at + 4, offset, 4);
            put(at + 8, segments[i].physical + 0x1000, 4);
            put(at + 12, segments[i].physical, 4);
            put(at + 16, segments[i].data.size(), 4);
            put(at + 20, segments[i].data.size() + 16, 4);
        }
        file.insert(file.end(), segments[i].data.begin(), segments[i].data.end());
    }
    return file;
}

Parsed ParseAs(ImageFormat format, const Bytes& file) {
    switch (format) {
    case ImageFormat::IntelHex:
        return ParseIntelHex(file);
    case ImageFormat::SRecord:
        return ParseSRecord(file);
    case ImageFormat::Elf:
        return ParseElf(file);
    case ImageFormat::Raw:
        break;
    }
    return FormatError{"raw"};
}

struct FileCase {
    const char* name;
    ImageFormat format;
    Bytes file;
    std::optional<std::uint64_t> base;
    Bytes image;       // when it converts
    std::string error; // part of the message when it does not
};

class FormatFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(FormatFile, GivesItsImageOrNamesWhatIsWrong) {
    const FileCase& c = GetParam();
    EXPECT_EQ(DetectFormat(c.file), c.format);

    const Parsed parsed = ParseAs(c.format, c.file);
    std::string error;
    Bytes image;
    if (const FormatError* parseError = std::get_if<FormatError>(&parsed)) {
        error = parseError->message;
    } else {
        const auto laid =
            LayOut(std::get<std::vector<AddressedBytes>>(parsed), c.base, 0xFF, MAX_IMAGE_SIZE);
        if (const FormatError* layoutError = std::get_if<FormatError>(&laid)) {
            error = layoutError->message;
        } else {
            image = std::get<LaidOutImage>(laid).bytes;
        }
    }
    if (c.error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(image, c.image);
    } else {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

const Bytes ABC{0xA, 0xB, 0xC};
const std::string HEX_ABC_AT_0x100 = HexRecord(0, 0x100, ABC);

// clang-format off
const FileCase FILE_CASES[] = {
    {"HexValid", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HexRecord(1, 0, {})), {}, ABC, ""},
    {"HexGapFilled", ImageFormat::IntelHex,
     Text(HexRecord(0, 0, {1}) + HexRecord(0, 3, {2}) + HexRecord(1, 0, {})), {},
     {1, 0xFF, 0xFF, 2}, ""},
    {"HexBadChecksum", ImageFormat::IntelHex, Text(":03010000" "0A0B0C" "00\n"), {}, {},
     "line 1: bad checksum"},
    {"HexUnknownRecordType", ImageFormat::IntelHex,
     Text(HEX_ABC_AT_0x100 + HexRecord(0x06, 0, {})), {}, {}, "line 2: unknown record type 0x6"},
    {"HexOverlapWithDifferentData", ImageFormat::IntelHex,
     Text(HexRecord(0, 0x10, {1, 2}) + HexRecord(0, 0x11, {3})), {}, {},
     "line 2 overlaps line 1 at 0x11 with different data"},
    {"HexOverlapWithSameData", ImageFormat::IntelHex,
     Text(HexRecord(0, 0x10, {1, 2}) + HexRecord(0, 0x11, {2})), {}, {1, 2}, ""},
    {"HexBelowBase", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100), 0x101, {},
     "line 1: data at 0x100 lies below the base 0x101"},
    {"HexExplicitBase", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100), 0xFE, {0xFF, 0xFF, 0xA, 0xB, 0xC}, ""},
    {"HexLinearAddress", ImageFormat::IntelHex,
     Text(HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0, {7}) + HexRecord(4, 0, {0x08, 0x00}) +
          HexRecord(0, 1, {8})), 0x08000000, {7, 8}, ""},
    {"HexTooLong", ImageFormat::IntelHex,
     Text(HexRecord(0, 0, {1}) + HexRecord(4, 0, {0, 1}) + HexRecord(0, 0, {2})), {}, {},
     "runs from 0x0 to 0x10000 (65537 bytes), more than 49152"},
    {"HexShortRecord", ImageFormat::IntelHex, Text(":0301000001\n"), {}, {}, "line 1:"},
    {"SrecValid", ImageFormat::SRecord,
     Text(SRecord('0', 0, 2, Text("hdr")) + SRecord('1', 0x100, 2, ABC) + SRecord('9', 0, 2, {})), {},
     ABC, ""},
    {"SrecThreeByteAddress", ImageFormat::SRecord, Text(SRecord('2', 0x010000, 3, {5, 6})), {}, {5, 6}, ""},
    {"SrecBadChecksum", ImageFormat::SRecord, Text("S1060100" "0A0B0C" "00\n"), {}, {},
     "line 1: bad checksum"},
    {"SrecUnknownRecordType", ImageFormat::SRecord,
     Text(SRecord('1', 0, 2, ABC) + SRecord('4', 0, 2, {})), {}, {}, "line 2: unknown record type S4"},
    {"SrecGapAndBelowBase", ImageFormat::SRecord, Text(SRecord('1', 0x10, 2, {1})), 0x20, {},
     "below the base 0x20"},
    {"ElfValid32LittleEndian", ImageFormat::Elf, ToElf({{0x08000000, ABC}}, false, false), {}, ABC, ""},
    {"ElfValid64BigEndian", ImageFormat::Elf, ToElf({{0x20, ABC}, {0x24, {9}}}, true, true), {},
     {0xA, 0xB, 0xC, 0xFF, 9}, ""},
    {"ElfSkipsSegmentsThatAreNotLoaded", ImageFormat::Elf,
     ToElf({{0x10, ABC}, {0x0, {1, 2, 3}, 4}}, false, false), {}, ABC, ""},
    {"ElfTruncatedHeader", ImageFormat::Elf, Bytes{0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {}, {}, "truncated ELF header"},
    {"ElfSegmentBeyondTheFile", ImageFormat::Elf,
     [] { Bytes f = ToElf({{0x10, ABC}}, false, false); f.resize(f.size() - 1); return f; }(), {}, {},
     "segment 0: its 3 bytes at offset 0x54 lie beyond the end of the file"},
    {"ElfOverlap", ImageFormat::Elf, ToElf({{0x10, {1, 2}}, {0x11, {3}}}, false, false), {}, {},
     "segment 1 overlaps segment 0 at 0x11"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, FormatFile, ::testing::ValuesIn(FILE_CASES), test::CaseName{});

TEST(FormatDetection, TakesAnythingElseAsRaw) {
    EXPECT_EQ(DetectFormat(Text("just some text\n")), ImageFormat::Raw);
    EXPECT_EQ(DetectFormat(Text(":10zz\n")), ImageFormat::Raw);
    EXPECT_EQ(DetectFormat(test::RandomBytes(1000, 3)), ImageFormat::Raw);
    EXPECT_EQ(DetectFormat(Bytes{}), ImageFormat::Raw);
}

// The test writes each format itself; each converts back byte for byte.
struct RoundTrip {
    const char* name;
    ImageFormat format;
};

class RoundTripOf : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripOf, ConvertsBackByteForByte) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{33}, MAX_IMAGE_SIZE}) {
        const Bytes image = test::RandomBytes(size, static_cast<std::uint32_t>(size));
        constexpr std::uint32_t BASE = 0x08004000;
        Bytes file;
        switch (GetParam().format) {
        case ImageFormat::IntelHex:
            file = Text(ToIntelHex(image, BASE));
            break;
        case ImageFormat::SRecord:
            file = Text(ToSRecords(image, BASE));
            break;
        case ImageFormat::Elf:
            file = ToElf({{BASE, image}}, size % 2 == 0, size % 3 == 0);
            break;
        case ImageFormat::Raw:
            break;
        }
        ASSERT_EQ(DetectFormat(file), GetParam().format);
        const Parsed parsed = ParseAs(GetParam().format, file);
        ASSERT_TRUE(std::holds_alternative<std::vector<AddressedBytes>>(parsed))
            << std::get<FormatError>(parsed).message;
        const auto laid =
            LayOut(std::get<std::vector<AddressedBytes>>(parsed), {}, 0xFF, MAX_IMAGE_SIZE);
        ASSERT_TRUE(std::holds_alternative<LaidOutImage>(laid))
            << std::get<FormatError>(laid).message;
        EXPECT_EQ(std::get<LaidOutImage>(laid).base, BASE);
        EXPECT_EQ(std::get<LaidOutImage>(laid).bytes, image) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripOf,
                         ::testing::Values(RoundTrip{"IntelHex", ImageFormat::IntelHex},
                                           RoundTrip{"SRecord", ImageFormat::SRecord},
                                           RoundTrip{"Elf", ImageFormat::Elf}),
                         test::CaseName{});

} // namespace
} // namespace corvale
