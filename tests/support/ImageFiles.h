// SPDX-License-Identifier: MIT
// Firmware files of every format, written by the tests themselves: Intel
// HEX and S-records record by record (checksums computed here), and small
// ELF files with sections and segments laid out as a linker would.
#pragma once

#include "tests/support/TempDir.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvale::test {

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline std::string HexDigits(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// One Intel HEX record with its line end.
inline std::string HexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
    Bytes record{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset & 0xFF), type};
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : record) {
        sum += byte;
    }
    record.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) of a false
    // overlap in ":" + std::string.
    std::string line = ":";
    line += HexDigits(record);
    line += "\r\n";
    return line;
}

// One S-record with its line end.
inline std::string SRecord(char type, std::uint32_t address, std::size_t addressBytes,
                           const Bytes& data) {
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
    std::string line = "S";
    line += type;
    line += HexDigits(record);
    line += "\n";
    return line;
}

inline const std::string HEX_END = HexRecord(0x01, 0, {});

// `image` at `base` as objcopy writes it: an extended linear address, 16
// bytes a record, the end-of-file record.
inline std::string ToIntelHex(const Bytes& image, std::uint32_t base) {
    std::string file = HexRecord(
        0x04, 0, {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)});
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const auto end =
            image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, image.size()));
        file += HexRecord(0x00, static_cast<std::uint16_t>((base + at) & 0xFFFF),
                          Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
    return file + HEX_END;
}

// `image` at `base` as S3 records of 32 bytes, a header and an S7.
inline std::string ToSRecords(const Bytes& image, std::uint32_t base) {
    std::string file = SRecord('0', 0, 2, Text("corvale"));
    for (std::size_t at = 0; at < image.size(); at += 32) {
        const auto end =
            image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 32, image.size()));
        file += SRecord('3', static_cast<std::uint32_t>(base + at), 4,
                        Bytes(image.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
    return file + SRecord('7', base, 4, {});
}

// An ELF file as a linker lays it out: the ELF header, the program headers,
// each section's bytes, the section names and the section headers.
struct ElfSection {
    std::string name;
    std::uint64_t address; // where it runs (sh_addr, the segment's p_vaddr)
    std::uint64_t load;    // where it is stored (the segment's p_paddr)
    Bytes data;            // its contents (for .bss: only its size counts)
    bool bss = false;      // kShtNobits: memory cleared at start-up
    bool inSegment = true; // a kPtLoad segment of its own holds it
    bool alloc = true;     // kShfAlloc: part of the program's memory
};

struct ElfLayout {
    std::vector<ElfSection> sections;
    bool is64 = false;
    bool bigEndian = false;
    // The first segment also holds the ELF and program headers, as with
    // `PHDRS { flash kPtLoad FILEHDR PHDRS; }` or a small max-page-size.
    bool headersInFirstSegment = false;
    bool sectionHeaders = true;
    std::uint16_t type = 2; // ET_EXEC
};

inline Bytes ToElf(const ElfLayout& layout) {
    const bool is64 = layout.is64;
    const std::size_t header = is64 ? 64 : 52;
    const std::size_t phEntry = is64 ? 56 : 32;
    const std::size_t shEntry = is64 ? 64 : 40;
    std::size_t segmentCount = 0;
    for (const ElfSection& section : layout.sections) {
        segmentCount += section.inSegment ? 1 : 0;
    }
    Bytes file(header + phEntry * segmentCount, 0);
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) {
            file[at + (layout.bigEndian ? size - 1 - k : k)] =
                static_cast<std::uint8_t>(value >> (8 * k));
        }
    };
    const auto word = [&](std::size_t at32, std::size_t at64, std::uint64_t value) {
        put(is64 ? at64 : at32, value, is64 ? 8 : 4);
    };
    file[0] = 0x7F;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = is64 ? 2 : 1;
    file[5] = layout.bigEndian ? 2 : 1;
    file[6] = 1;
    put(16, layout.type, 2);
    word(28, 32, header);                 // e_phoff
    put(is64 ? 54 : 42, phEntry, 2);      // e_phentsize
    put(is64 ? 56 : 44, segmentCount, 2); // e_phnum

    std::vector<std::size_t> offsets;
    std::size_t segment = 0;
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const ElfSection& section = layout.sections[i];
        const std::size_t offset = file.size();
        offsets.push_back(offset);
        const std::uint64_t stored = section.bss ? 0 : section.data.size();
        if (!section.bss) {
            file.insert(file.end(), section.data.begin(), section.data.end());
        }
        if (!section.inSegment) {
            continue;
        }
        // The first segment reaches back over the headers when asked to.
        const std::uint64_t back = segment == 0 && layout.headersInFirstSegment ? offset : 0;
        const std::size_t at = header + segment * phEntry;
        put(at, 1, 4); // kPtLoad
        if (is64) {
            put(at + 8, offset - back, 8);
            put(at + 16, section.address - back, 8);
            put(at + 24, section.load - back, 8);
            put(at + 32, stored + back, 8);
            put(at + 40, section.data.size() + back, 8);
        } else {
            put(at + 4, offset - back, 4);
            put(at + 8, section.address - back, 4);
            put(at + 12, section.load - back, 4);
            put(at + 16, stored + back, 4);
            put(at + 20, section.data.size() + back, 4);
        }
        ++segment;
    }
    if (!layout.sectionHeaders) {
        return file;
    }
    Bytes names{0};
    std::vector<std::size_t> nameAt;
    for (const ElfSection& section : layout.sections) {
        nameAt.push_back(names.size());
        names.insert(names.end(), section.name.begin(), section.name.end());
        names.push_back(0);
    }
    const std::size_t shstrtabName = names.size();
    const std::string shstrtab = ".shstrtab";
    names.insert(names.end(), shstrtab.begin(), shstrtab.end());
    names.push_back(0);
    const std::size_t namesOffset = file.size();
    file.insert(file.end(), names.begin(), names.end());

    const std::size_t table = file.size();
    const std::size_t count = layout.sections.size() + 2; // the null section, .shstrtab
    file.resize(table + shEntry * count, 0);
    const auto section = [&](std::size_t index, std::size_t name, std::uint32_t type,
                             std::uint64_t flags, std::uint64_t address, std::uint64_t offset,
                             std::uint64_t size) {
        const std::size_t at = table + index * shEntry;
        put(at, name, 4);
        put(at + 4, type, 4);
        word(at + 8, at + 8, flags);
        word(at + 12, at + 16, address);
        word(at + 16, at + 24, offset);
        word(at + 20, at + 32, size);
    };
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const ElfSection& s = layout.sections[i];
        section(i + 1, nameAt[i], s.bss ? 8 : 1, s.alloc ? 0x2 | 0x4 : 0, s.alloc ? s.address : 0,
                offsets[i], s.data.size());
    }
    section(count - 1, shstrtabName, 3, 0, 0, namesOffset, names.size());
    word(32, 40, table);               // e_shoff
    put(is64 ? 58 : 46, shEntry, 2);   // e_shentsize
    put(is64 ? 60 : 48, count, 2);     // e_shnum
    put(is64 ? 62 : 50, count - 1, 2); // e_shstrndx
    return file;
}

} // namespace corvale::test
