// SPDX-License-Identifier: MIT
// Toolchain files to raw images: a table of small files per format with the
// image or the error each must give, and round trips through files the test
// writes itself.
#include "image/Formats.h"
#include "protocol/Report.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace corvale {
namespace {

using test::Bytes;
using test::ElfLayout;
using test::ElfSection;
using test::HEX_END;
using test::HexRecord;
using test::SRecord;
using test::Text;
using test::ToElf;

// One row of the conversion table. An empty `error` means the file must convert to `image`;
// otherwise `image` is ignored, and both the message and `kind` are checked.
struct FileCase {
    const char* name;
    ImageFormat format;
    Bytes file;
    // When empty, the image starts at the lowest address that holds data: three bytes at 0x100
    // give a three-byte image. With 0xFE given, the same file gives two fill bytes first, and with
    // 0x101 it is refused because data lies below the base.
    std::optional<std::uint64_t> base;
    Bytes image;       // when it converts
    std::string error; // part of the message when it does not
    FormatError::Kind kind = FormatError::Kind::Malformed;
};

// The Intel HEX rows also fix the address rules. After a type 2 record with 0x1000, two bytes at
// offset 0xFFFE just fit, and a third is refused because it would leave the 64 KiB segment. The
// same limit holds when no address record came before. After a type 4 record with 0x0001, two
// bytes at offset 0xFFFF are accepted and lie at 0x1FFFF and 0x20000.
class FormatFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(FormatFile, GivesItsImageOrNamesWhatIsWrong) {
    const FileCase& c = GetParam();
    // The row's format is imposed, not detected, so a file that detection might class differently
    // still reaches the parser under test.
    const Parsed parsed = ParseAs(c.format, c.file);
    std::optional<FormatError> error;
    Bytes image;
    // The pointer is null on success, so error() is asked for only when there is an error to read.
    // The layout step below uses the same pattern.
    if (const FormatError* parseError = parsed ? nullptr : &parsed.error()) {
        error = *parseError;
    } else {
        // Layout is a second stage with failures of its own, such as overlaps, data below the base
        // and too long a span. Gaps take 0xFF: bytes 1 at address 0 and 2 at address 3 become 1,
        // 0xFF, 0xFF, 2.
        const auto laid = LayOut(*parsed, c.base, 0xFF, kMaxImageSize);
        if (const FormatError* layoutError = laid ? nullptr : &laid.error()) {
            error = *layoutError;
        } else {
            image = laid->bytes;
        }
    }
    if (c.error.empty()) {
        EXPECT_FALSE(error) << error->message;
        EXPECT_EQ(image, c.image);
    } else {
        // Stops the test here if the file converted after all, since the next lines dereference
        // the error.
        ASSERT_TRUE(error);
        // A substring is enough, so a row may quote only the part of the message that matters to
        // it.
        EXPECT_NE(error->message.find(c.error), std::string::npos) << error->message;
        EXPECT_EQ(error->kind, c.kind) << error->message;
    }
}

// Objects in one source file are initialised in order of definition, and FILE_CASES copies these
// values into its rows. They must stay above the table, or the rows would be built from strings
// that do not exist yet.
const Bytes ABC{0xA, 0xB, 0xC};
// The record is 03 01 00 00 0A 0B 0C. These bytes add up to 0x25, and the checksum that brings the
// sum to 0x100 is 0xDB, the value the bad-checksum row expects to be told.
const std::string HEX_ABC_AT_0x100 = HexRecord(0, 0x100, ABC);
// The arguments are the type digit, the address, the number of address bytes and the data. The
// count byte covers address, data and checksum, here 2 + 3 + 1 = 6, so the record starts S1060100.
const std::string SREC_ABC = SRecord('1', 0x100, 2, ABC);
// A file may also end without this record if an S5 or S6 count comes last and agrees with the
// number of data records. A correct count with more data after it does not close the file.
const std::string SREC_END = SRecord('9', 0, 2, {});
// Expected where the file seems to stop too early. A record that promises 3 data bytes and holds
// fewer is cut short if it is the unfinished last line, but malformed if its line is complete and
// others follow.
constexpr auto kCutShort = FormatError::Kind::CutShort;
// Expected where the span or the amount of data is the trouble, even if few bytes are stored. One
// byte at 0 and one at 0x10000 span 65537 bytes, over the limit of 49152.
constexpr auto kTooLong = FormatError::Kind::TooLong;
constexpr auto kMalformed = FormatError::Kind::Malformed;

// `keep` must not exceed the file's size, since resize would then append zeros instead of cutting.
Bytes Cut(Bytes file, std::size_t keep) {
    file.resize(keep);
    return file;
}

// A vector table and code in flash, initialised data stored after them in
// flash but run from RAM, and .bss: what a Cortex-M linker script makes.
ElfLayout Firmware() {
    // Each section gives its run address, then its load address. The load addresses follow one
    // another without a gap: 4 bytes from 0x08000000, 5 from 0x08000004 and 2 from 0x08000009. The
    // image goes by load address, so .data follows .text although it runs at 0x20000000. The flag
    // on .bss marks it as having no bytes in the file.
    return ElfLayout{{{".isr_vector", 0x08000000, 0x08000000, {1, 2, 3, 4}},
                      {".text", 0x08000004, 0x08000004, {5, 6, 7, 8, 9}},
                      {".data", 0x20000000, 0x08000009, {0xD1, 0xD2}},
                      {".bss", 0x20000002, 0x0800000B, Bytes(64, 0), true}}};
}
// Eleven bytes, 4 + 5 + 2, with nothing from .bss. The rows whose first segment also maps the ELF
// headers expect the same bytes, so those headers must not leak into the image.
const Bytes FIRMWARE_IMAGE{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xD1, 0xD2};

// `count` kPtLoad segments that all cover the same `size` bytes, and no
// section headers.
Bytes ManySegments(std::size_t count, std::size_t size) {
    // This file only supplies parts: its 52-byte ELF header and the `size` data bytes at its end.
    // Its single program header is dropped and replaced by the table built below.
    Bytes file = ToElf({{{".text", 0x1000, 0x1000, Bytes(size, 7)}}, false, false, false, false});
    // With 300 segments the table takes 9600 bytes, so the shared data starts at offset 9652.
    const std::size_t data = 52 + 32 * count; // after the header and the program headers
    Bytes table(32 * count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // In order: p_type, p_offset, p_vaddr, p_paddr, p_filesz and p_memsz. Every entry gets the
        // same values, so a few stored bytes are described `count` times over. The two remaining
        // fields, flags and alignment, stay zero.
        const std::uint32_t fields[] = {
            1,      static_cast<std::uint32_t>(data), 0x1000,
            0x1000, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
        for (std::size_t f = 0; f < 6; ++f) {
            for (std::size_t k = 0; k < 4; ++k) {
                // Writes each 32-bit field with its lowest byte first, whatever the byte order of
                // the host. Field 1 of segment 2 starts at 32 * 2 + 4 = 68 within the table.
                table[32 * i + 4 * f + k] = static_cast<std::uint8_t>(fields[f] >> (8 * k));
            }
        }
    }
    Bytes result(file.begin(), file.begin() + 52);
    // Offsets 44 and 45 hold e_phnum, a 16-bit count. 300 is 0x012C, stored as 0x2C and then 0x01.
    // Without this the header would still announce the single segment it was made with.
    result[44] = static_cast<std::uint8_t>(count);
    result[45] = static_cast<std::uint8_t>(count >> 8);
    result.insert(result.end(), table.begin(), table.end());
    // Relies on the template ending with its section data, which holds because it was made without
    // section headers.
    result.insert(result.end(), file.end() - static_cast<std::ptrdiff_t>(size), file.end());
    return result;
}

// Firmware() whose first section and its segment claim the bytes of the
// program headers, as a hand-edited or damaged file may.
Bytes SectionOverProgramHeaders() {
    Bytes file = ToElf(Firmware());
    const std::size_t programHeaders = 52;
    const std::size_t firstSegment = programHeaders; // .isr_vector's kPtLoad
    std::size_t sectionTable = 0;                    // e_shoff, little-endian
    // The position of the section headers depends on how much data comes before them, so it is
    // read from the header and not assumed.
    for (std::size_t k = 0; k < 4; ++k) {
        sectionTable |= static_cast<std::size_t>(file[32 + k]) << (8 * k);
    }
    // Entry 0 of a section table is the reserved null entry, so the first real section is the
    // second entry, 40 bytes further on.
    const std::size_t vectors = sectionTable + 40;                  // section 1
    // Both offsets move together so that the section still lies within its segment. Moving only
    // one would separate them, and the row is about bytes that overlap the program headers.
    for (const std::size_t at : {firstSegment + 4, vectors + 16}) { // p_offset, sh_offset
        file[at] = static_cast<std::uint8_t>(programHeaders);
        // Only the low two bytes are written. Offsets in this small file are far below 65536,
        // .text being at 0xB8, so the upper two are zero already.
        file[at + 1] = 0;
    }
    return file;
}

// Firmware() whose .text segment has lost its last byte (a hand-edited
// p_filesz).
Bytes SectionPastItsSegment() {
    Bytes file = ToElf(Firmware());
    const std::size_t fileSize = 52 + 32 + 16; // segment 1's p_filesz
    // Confirms that offset 100 really holds the length of .text, which is 5 bytes, before it is
    // changed.
    EXPECT_EQ(file[fileSize], 5);
    // The segment now covers 0xB8 to 0xBB, while the section still claims 0xB8 to 0xBC. One byte
    // sticks out, and the file must be refused rather than loaded without it.
    file[fileSize] = 4;
    return file;
}

// Works on its own copy of the layout and returns it, so a table row can vary Firmware() within a
// single expression. `change` is a function pointer, so the lambdas passed here cannot capture
// anything.
ElfLayout With(ElfLayout layout, void (*change)(ElfLayout&)) {
    change(layout);
    return layout;
}

// clang-format off
const FileCase FILE_CASES[] = {
    {"HexValid", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HEX_END), {}, ABC, ""},
    {"HexGapFilled", ImageFormat::IntelHex,
     Text(HexRecord(0, 0, {1}) + HexRecord(0, 3, {2}) + HEX_END), {}, {1, 0xFF, 0xFF, 2}, ""},
    {"HexBlankLinesLowerCaseAndSpaces", ImageFormat::IntelHex,
     Text("\n" ":03010000" "0a0b0cdb  \r\n\r\n" "  :00000001ff\n\n"), {}, ABC, ""},
    {"HexCarriageReturnsAlone", ImageFormat::IntelHex,
     Text(":03010000" "0A0B0CDB\r" ":00000001FF\r"), {}, ABC, ""},
    {"HexRecordWithoutChecksum", ImageFormat::IntelHex, Text(":00000001\n"), {}, {},
     "line 1: the record is too short: 4 bytes, where a record has at least 5"},
    {"HexPastFourGiB", ImageFormat::IntelHex,
     Text(HexRecord(4, 0, {0xFF, 0xFF}) + HexRecord(0, 0xFFF8, Bytes(16, 1)) + HEX_END), {}, {},
     "line 2: data at 0xFFFFFFF8 runs past 0xFFFFFFFF, the highest 32-bit address"},
    {"HexByteOrderMarkAndCtrlZ", ImageFormat::IntelHex,
     Text("\xEF\xBB\xBF" + HEX_ABC_AT_0x100 + HEX_END + "\x1A"), {}, ABC, ""},
    {"HexBadChecksum", ImageFormat::IntelHex, Text(":03010000" "0A0B0C" "00\n" + HEX_END), {}, {},
     "line 1: bad checksum (0x0, the record needs 0xDB)"},
    {"HexUnknownRecordType", ImageFormat::IntelHex,
     Text(HEX_ABC_AT_0x100 + HexRecord(0x06, 0, {}) + HEX_END), {}, {}, "line 2: unknown record type 0x6"},
    {"HexCommentLine", ImageFormat::IntelHex, Text("# app 1.2\n" + HEX_ABC_AT_0x100 + HEX_END), {}, {},
     "line 1: not an Intel HEX record (it does not start with ':')"},
    {"HexJunkInTheMiddle", ImageFormat::IntelHex,
     Text(HEX_ABC_AT_0x100 + ":0300000001\n" + HEX_ABC_AT_0x100 + HEX_END), {}, {},
     "line 2: the record says 3 data bytes but holds 0"},
    {"HexTextAfterEndRecord", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HEX_END + "\nDone.\n"),
     {}, {}, "line 4: more after the end-of-file record of line 2"},
    {"HexSecondEndRecord", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HEX_END + HEX_END), {}, {},
     "line 3: more after the end-of-file record of line 2"},
    {"HexNoEndRecord", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HEX_ABC_AT_0x100 + "\n"), {}, {},
     "line 2 is the last, and the file has no end-of-file record: it may be cut short", kCutShort},
    {"HexCutInALine", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + ":0301000" "00A"), {}, {},
     "line 2: the record says 3 data bytes but holds 0 (the file may be cut short)", kCutShort},
    {"HexCutInTheMiddleOfAByte", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + ":0301000" "00A0"), {}, {},
     "line 2: the record stops in the middle of a byte (the file may be cut short)", kCutShort},
    {"HexShortRecordFollowedByMore", ImageFormat::IntelHex,
     Text(":0301000" "00A0B\n" + HEX_ABC_AT_0x100 + HEX_END), {}, {}, "line 1: the record says 3 data bytes but holds 1"},
    {"HexNoRecordsAtAll", ImageFormat::IntelHex, Text("\r\n\r\n"), {}, {}, "holds no Intel HEX records"},
    {"HexOverlapWithDifferentData", ImageFormat::IntelHex,
     Text(HexRecord(0, 0x10, {1, 2}) + HexRecord(0, 0x11, {3}) + HEX_END), {}, {},
     "line 2 overlaps line 1 at 0x00000011 with different data"},
    {"HexOverlapWithSameData", ImageFormat::IntelHex,
     Text(HexRecord(0, 0x10, {1, 2}) + HexRecord(0, 0x11, {2}) + HEX_END), {}, {1, 2}, ""},
    {"HexShuffledRecords", ImageFormat::IntelHex,
     Text(HexRecord(0, 0x12, {3}) + HexRecord(0, 0x10, {1, 2}) + HEX_END), {}, {1, 2, 3}, ""},
    {"HexBelowBase", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HEX_END), 0x101, {},
     "line 1: data at 0x00000100 lies below the base 0x00000101"},
    {"HexExplicitBase", ImageFormat::IntelHex, Text(HEX_ABC_AT_0x100 + HEX_END), 0xFE,
     {0xFF, 0xFF, 0xA, 0xB, 0xC}, ""},
    {"HexLinearAddress", ImageFormat::IntelHex,
     Text(HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0, {7}) + HexRecord(4, 0, {0x08, 0x00}) +
          HexRecord(0, 1, {8}) + HexRecord(5, 0, {0x08, 0, 0, 0x41}) + HEX_END), 0x08000000, {7, 8}, ""},
    {"HexSegmentAddress", ImageFormat::IntelHex,
     Text(HexRecord(2, 0, {0x10, 0x00}) + HexRecord(0, 4, {7}) + HEX_END), {}, {7}, ""},
    {"HexSegmentToItsLastByte", ImageFormat::IntelHex,
     Text(HexRecord(2, 0, {0x10, 0x00}) + HexRecord(0, 0xFFFE, {7, 8}) + HEX_END), {}, {7, 8}, ""},
    // Where the format wraps and a linear reading carries on: either is a guess.
    {"HexPastTheEndOfItsSegment", ImageFormat::IntelHex,
     Text(HexRecord(2, 0, {0x10, 0x00}) + HexRecord(0, 0xFFFE, {7, 8, 9}) + HEX_END), {}, {},
     "line 2: data at offset 0xFFFE runs past the end of its 64 KiB segment (0x1000)"},
    {"HexWithoutAddressRecordsWrapsToo", ImageFormat::IntelHex,
     Text(HexRecord(0, 0xFFFF, {7, 8}) + HEX_END), {}, {},
     "line 1: data at offset 0xFFFF runs past the end of its 64 KiB segment"},
    {"HexLinearAddressCarriesOnPastOffsetFFFF", ImageFormat::IntelHex,
     Text(HexRecord(4, 0, {0x00, 0x01}) + HexRecord(0, 0xFFFF, {7, 8}) + HEX_END), {}, {7, 8}, ""},
    {"HexTooLong", ImageFormat::IntelHex,
     Text(HexRecord(0, 0, {1}) + HexRecord(4, 0, {0, 1}) + HexRecord(0, 0, {2}) + HEX_END), {}, {},
     "runs from 0x00000000 (line 1) to 0x00010000 (line 3): 65537 bytes, more than 49152", kTooLong},

    {"SrecValid", ImageFormat::SRecord, Text(SRecord('0', 0, 2, Text("hdr")) + SREC_ABC + SREC_END),
     {}, ABC, ""},
    {"SrecThreeByteAddress", ImageFormat::SRecord,
     Text(SRecord('2', 0x010000, 3, {5, 6}) + SRecord('8', 0, 3, {})), {}, {5, 6}, ""},
    {"SrecCountRecordThatMatches", ImageFormat::SRecord,
     Text(SREC_ABC + SRecord('1', 0x103, 2, {4}) + SRecord('5', 2, 2, {}) + SREC_END), {},
     {0xA, 0xB, 0xC, 4}, ""},
    {"SrecWrongCount", ImageFormat::SRecord,
     Text(SREC_ABC + SRecord('5', 3, 2, {}) + SREC_END), {}, {},
     "line 2: the count record says 3 data records, but 1 come before it", kCutShort},
    {"SrecWrong24BitCount", ImageFormat::SRecord,
     Text(SREC_ABC + SRecord('6', 0x10001, 3, {}) + SREC_END), {}, {},
     "the count record says 65537 data records", kCutShort},
    {"SrecNoTerminationRecord", ImageFormat::SRecord, Text(SREC_ABC + SREC_ABC), {}, {},
     "line 2 is the last, and the file has no termination record (S7, S8 or S9) or closing count "
     "record (S5, S6): it may be cut short", kCutShort},
    // srec_cat, made from a binary: a count of the data records, no S7/S8/S9.
    {"SrecClosedByItsCount", ImageFormat::SRecord,
     Text(SRecord('0', 0, 2, Text("hdr")) + SREC_ABC + SRecord('5', 1, 2, {})), {}, ABC, ""},
    {"SrecCountThenMoreData", ImageFormat::SRecord,
     Text(SREC_ABC + SRecord('5', 1, 2, {}) + SRecord('1', 0x103, 2, {4})), {}, {},
     "line 3 is the last, and the file has no termination record", kCutShort},
    {"SrecMoreAfterTermination", ImageFormat::SRecord, Text(SREC_ABC + SREC_END + SREC_ABC), {}, {},
     "line 3: more after the termination record of line 2"},
    {"SrecPastItsSixteenBitAddresses", ImageFormat::SRecord,
     Text(SRecord('1', 0xFFFE, 2, {1, 2, 3}) + SREC_END), {}, {},
     "line 1: data at 0x0000FFFE runs past 0x0000FFFF, the highest 16-bit address"},
    {"SrecCutInALine", ImageFormat::SRecord, Text(SREC_ABC + "S1060100" "0A"), {}, {},
     "line 2: the record says 6 bytes but holds 3 (the file may be cut short)", kCutShort},
    {"SrecCommentLine", ImageFormat::SRecord, Text(SREC_ABC + "; checksum ok\n" + SREC_END), {}, {},
     "line 2: not an S-record"},
    {"SrecBadChecksum", ImageFormat::SRecord, Text("S1060100" "0A0B0C" "00\n" + SREC_END), {}, {},
     "line 1: bad checksum"},
    {"SrecUnknownRecordType", ImageFormat::SRecord,
     Text(SREC_ABC + SRecord('4', 0, 2, {}) + SREC_END), {}, {}, "line 2: unknown record type S4"},
    {"SrecGapAndBelowBase", ImageFormat::SRecord, Text(SRecord('1', 0x10, 2, {1}) + SREC_END), 0x20,
     {}, "below the base 0x00000020"},

    {"ElfBySections32LittleEndian", ImageFormat::Elf, ToElf(Firmware()), {}, FIRMWARE_IMAGE, ""},
    {"ElfBySections64BigEndian", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) { s.is64 = true; s.bigEndian = true; })), {},
     FIRMWARE_IMAGE, ""},
    {"ElfHeadersInTheFirstSegment", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) { s.headersInFirstSegment = true; })), {},
     FIRMWARE_IMAGE, ""},
    {"ElfHeadersInTheFirstSegment64", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) { s.headersInFirstSegment = true; s.is64 = true; })), {},
     FIRMWARE_IMAGE, ""},
    {"ElfSectionInNoSegmentIsNotLoaded", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) {
         // The last flag keeps the section out of every segment. If it were loaded all the same,
         // its byte at 0x08000100 would stretch the image from 11 to 257 bytes.
         s.sections.push_back({".noload", 0x08000100, 0x08000100, {0xEE}, false, false});
     })), {}, FIRMWARE_IMAGE, ""},
    {"ElfSectionPartlyOutsideItsSegment", ImageFormat::Elf, SectionPastItsSegment(), {}, {},
     "section .text: its 5 bytes at offset 0xB8 lie partly outside segment 1"},
    {"ElfSectionsNotAllocatedAreLeftOut", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) {
         // The third flag marks the section as not allocated. Its address is 0, so taking it in
         // would pull the base down to 0 and make the span far too long, not merely add nine
         // bytes.
         s.sections.push_back({".comment", 0, 0, Text("GCC: 12.2"), false, false, false});
     })), {}, FIRMWARE_IMAGE, ""},
    {"ElfWithoutSectionHeadersTakesSegments", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) { s.sectionHeaders = false; })), {}, FIRMWARE_IMAGE, ""},
    // Only sections tell the program from the headers its first segment maps.
    {"ElfWithoutSectionHeadersWhoseSegmentHoldsTheHeaders", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) { s.sectionHeaders = false; s.headersInFirstSegment = true; })),
     {}, {}, "segment 0: its bytes at offset 0x0 take in the ELF header"},
    {"ElfSectionOverTheProgramHeaders", ImageFormat::Elf, SectionOverProgramHeaders(), {}, {},
     "section .isr_vector: its bytes at offset 0x34 take in the program headers"},
    {"ElfObjectFile", ImageFormat::Elf, ToElf(With(Firmware(), [](ElfLayout& s) { s.type = 1; })), {},
     {}, "an object file, not a linked program"},
    {"ElfTruncatedHeader", ImageFormat::Elf,
     Bytes{0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {},
     "truncated ELF header", kCutShort},
    {"ElfCutShortBeforeItsSectionHeaders", ImageFormat::Elf,
     Cut(ToElf(Firmware()), ToElf(Firmware()).size() - 1), {}, {},
     "section headers run past the end of the file", kCutShort},
    {"ElfSegmentBeyondTheFile", ImageFormat::Elf,
     Cut(ToElf(With(Firmware(), [](ElfLayout& s) { s.sectionHeaders = false; })), 52 + 4 * 32 + 4 + 3),
     {}, {}, "segment 1: its 5 bytes at offset 0xB8 lie beyond the end of the file", kCutShort},
    // Crafted files that would take the memory or the time of the machine.
    {"ElfManySegmentsOverTheSameBytes", ImageFormat::Elf, ManySegments(300, 1), {}, {},
     "more than 256 loadable segments"},
    {"ElfSegmentsDescribingFarTooMuch", ImageFormat::Elf, ManySegments(40, 30000), {}, {},
     "the file describes more than 1048576 bytes of data", kTooLong},
    {"ElfSectionsDescribingFarTooMuch", ImageFormat::Elf,
     ToElf(With(Firmware(), [](ElfLayout& s) {
         // Forty sections of 30000 bytes make 1200000, past the limit of 1048576 that the segment
         // row above names. Each one alone would fit into an image, so it is the total that has to
         // be caught.
         for (int i = 0; i < 40; ++i) {
             // The addresses are 0x10000 apart and each section is only 0x7530 long, so none
             // overlap and the row cannot fail for that reason instead.
             s.sections.push_back({".big", 0x30000000u + 0x10000u * static_cast<unsigned>(i),
                                   0x30000000u + 0x10000u * static_cast<unsigned>(i),
                                   Bytes(30000, 1)});
         }
     })), {}, {}, "far more than any image holds", kTooLong},
    {"ElfOverlap", ImageFormat::Elf,
     ToElf({{{".a", 0x10, 0x10, {1, 2}}, {".b", 0x11, 0x11, {3}}}}), {}, {},
     "section .b overlaps section .a at 0x00000011"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, FormatFile, ::testing::ValuesIn(FILE_CASES), test::CaseName{});

struct DetectionCase {
    const char* name;
    Bytes file;
    ImageFormat format;
};

class Detection : public ::testing::TestWithParam<DetectionCase> {};

// Detection sees only the contents and has no failure result: whatever is not recognised, even an
// empty file, is Raw. It is more lenient than the parsers. A HEX file that starts with a comment
// is still detected as HEX, and the parser then refuses it by line number, so it does not pass as
// a raw image. A leading ':' is not enough, though: with no valid record the answer is Raw.
TEST_P(Detection, GoesByWhatTheFileIs) {
    EXPECT_EQ(DetectFormat(GetParam().file), GetParam().format);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Contents, Detection, ::testing::Values(
    DetectionCase{"Hex", Text(HEX_ABC_AT_0x100 + HEX_END), ImageFormat::IntelHex},
    DetectionCase{"HexWithACommentFirst", Text("# app\n" + HEX_ABC_AT_0x100 + HEX_END), ImageFormat::IntelHex},
    DetectionCase{"HexWithByteOrderMarkAndCtrlZ", Text("\xEF\xBB\xBF" + HEX_END + "\x1A\x1A"), ImageFormat::IntelHex},
    DetectionCase{"HexCutShort", Text(HEX_ABC_AT_0x100), ImageFormat::IntelHex},
    DetectionCase{"HexWithCarriageReturnsAlone", Text(":00000001FF\r"), ImageFormat::IntelHex},
    // Cut short and padded with zeros, as an interrupted copy may leave it.
    DetectionCase{"HexPaddedWithZeros", Text(HEX_ABC_AT_0x100 + std::string(8, '\0')), ImageFormat::IntelHex},
    DetectionCase{"SRecordsWithAComment", Text("; made by hand\n" + SREC_ABC + SREC_END), ImageFormat::SRecord},
    DetectionCase{"Elf", ToElf(Firmware()), ImageFormat::Elf},
    DetectionCase{"PlainText", Text("just some text\n"), ImageFormat::Raw},
    DetectionCase{"NoValidRecord", Text(":10zz\n:0301000001\n"), ImageFormat::Raw},
    DetectionCase{"BinaryAroundARecord", Text("\x01\x02\n" + HEX_END), ImageFormat::Raw},
    DetectionCase{"RandomBytes", test::RandomBytes(1000, 3), ImageFormat::Raw},
    DetectionCase{"Empty", Bytes{}, ImageFormat::Raw}), test::CaseName{});
// clang-format on

TEST(FormatFromName, KnowsTheToolchainsExtensionsInAnyCase) {
    const std::pair<const char*, std::optional<ImageFormat>> names[] = {
        {"fw.hex", ImageFormat::IntelHex},  {"FW.HEX", ImageFormat::IntelHex},
        {"a.ihex", ImageFormat::IntelHex},  {"a.ihx", ImageFormat::IntelHex},
        {"b.srec", ImageFormat::SRecord},   {"b.s19", ImageFormat::SRecord},
        {"b.S28", ImageFormat::SRecord},    {"b.s37", ImageFormat::SRecord},
        {"b.mot", ImageFormat::SRecord},    {"c.elf", ImageFormat::Elf},
        {"c.AXF", ImageFormat::Elf},        {"fw.bin", ImageFormat::Raw},
        {"fw.RAW", ImageFormat::Raw},       {"fw.dat", std::nullopt},
        {"out.hex/firmware", std::nullopt}, {"C:\\out.elf\\firmware", std::nullopt},
        {"firmware", std::nullopt},         {"fw.hex.bak", std::nullopt},
    };
    for (const auto& [name, format] : names) {
        EXPECT_EQ(FormatFromName(name), format) << name;
    }
}

TEST(DataRunsOfAFile, JoinConsecutiveRecordsAndKeepSectionsApart) {
    const Parsed hex = ParseIntelHex(Text(HexRecord(0, 0, {1, 2}) + HexRecord(0, 2, {3}) +
                                          HexRecord(0, 8, {4}) + HexRecord(0, 3, {5}) + HEX_END));
    ASSERT_TRUE(hex.has_value());
    const std::vector<DataRun> lines = DataRuns(*hex);
    // An assertion, because the checks below index the vector.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].where, "lines 1-2");
    EXPECT_EQ(lines[0].length, 3u);
    EXPECT_EQ(lines[1].where, "line 4"); // at 3, but after line 3 in the file
    EXPECT_EQ(lines[2].where, "line 3");
    EXPECT_EQ(lines[2].address, 8u);

    const Parsed elf = ParseElf(ToElf(Firmware()));
    ASSERT_TRUE(elf.has_value());
    const std::vector<DataRun> sections = DataRuns(*elf);
    // The three load ranges touch one another, yet each section keeps its own run so that it can
    // be named. The .bss section has no bytes in the file and gives no run.
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].where, "section .isr_vector");
    EXPECT_EQ(sections[1].where, "section .text");
    EXPECT_EQ(sections[2].where, "section .data");
    // The load address, not the 0x20000000 that .data runs at.
    EXPECT_EQ(sections[2].address, 0x08000009u);
}

// The test writes each format itself; each converts back byte for byte.
struct RoundTrip {
    const char* name;
    ImageFormat format;
};

class RoundTripOf : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripOf, ConvertsBackByteForByte) {
    // The smallest image, an odd size and the largest one allowed. For ELF the size also picks the
    // variant through the two flags set below: 1 sets neither, 33 only the second, and 49152 both.
    for (const std::size_t size : {std::size_t{1}, std::size_t{33}, kMaxImageSize}) {
        const Bytes image = test::RandomBytes(size, static_cast<std::uint32_t>(size));
        // Needs more than 24 bits, so S-records must use 4-byte addresses and Intel HEX must use
        // address records. The largest image, 0xC000 bytes, ends exactly at 0x0800FFFF, the last
        // byte of its 64 KiB block.
        constexpr std::uint32_t kBase = 0x08004000;
        Bytes file;
        switch (GetParam().format) {
        case ImageFormat::IntelHex:
            file = Text(test::ToIntelHex(image, kBase));
            break;
        case ImageFormat::SRecord:
            file = Text(test::ToSRecords(image, kBase));
            break;
        case ImageFormat::Elf:
            file = ToElf({{{".text", kBase, kBase, image}}, size % 2 == 0, size % 3 == 0});
            break;
        // Listed so that the switch covers every format; no case in the suite uses it. A raw file
        // carries no address from which the base could be recovered.
        case ImageFormat::Raw:
            break;
        }
        // The written file must also be recognised by its contents alone, without a name or a
        // hint.
        ASSERT_EQ(DetectFormat(file), GetParam().format);
        const Parsed parsed = ParseAs(GetParam().format, file);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        // No base is passed, so the check on `base` below proves that the address survived the
        // trip through the file.
        const auto laid = LayOut(*parsed, {}, 0xFF, kMaxImageSize);
        ASSERT_TRUE(laid.has_value()) << laid.error().message;
        EXPECT_EQ(laid->base, kBase);
        EXPECT_EQ(laid->bytes, image) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripOf,
                         ::testing::Values(RoundTrip{"IntelHex", ImageFormat::IntelHex},
                                           RoundTrip{"SRecord", ImageFormat::SRecord},
                                           RoundTrip{"Elf", ImageFormat::Elf}),
                         test::CaseName{});

} // namespace
} // namespace corvale
