// SPDX-License-Identifier: MIT
// ELF files, 32- and 64-bit, either byte order: the allocated sections
// with contents at their load addresses (see Formats.h). Every field is read
// only after the range that holds it has been checked against the file.
#include "image/FormatSupport.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace corvale {

using namespace formats;

namespace {

// Firmware has a handful of loadable segments and at most thousands of
// sections; a file that claims far more is malformed, and is refused before
// matching each section to its segment could take minutes.
constexpr std::uint64_t kMaxLoadSegments = 256;
constexpr std::uint64_t kMaxSections = 65536;

// Whether [start, start + size) lies inside [rangeStart, rangeStart +
// rangeSize), without overflowing.
bool Within(std::uint64_t start, std::uint64_t size, std::uint64_t rangeStart,
            std::uint64_t rangeSize) {
    return start >= rangeStart && size <= rangeSize && start - rangeStart <= rangeSize - size;
}

struct LoadSegment {
    std::uint64_t index, offset, virtualAddress, physical, fileSize, memorySize;
};

// Reads the fields of one ELF file, of either class and byte order.
class ElfReader {
public:
    explicit ElfReader(std::span<const std::uint8_t> file)
        : file_(file), is64_(file[4] == 2), bigEndian_(file[5] == 2) {}

    bool Is64() const { return is64_; }
    std::uint64_t Word() const { return is64_ ? 8 : 4; }

    std::uint64_t Field(std::uint64_t at, std::uint64_t size) const {
        std::uint64_t value = 0;
        for (std::uint64_t k = 0; k < size; ++k) {
            const std::uint64_t byte = file_[static_cast<std::size_t>(at + k)];
            value |= bigEndian_ ? byte << (8 * (size - 1 - k)) : byte << (8 * k);
        }
        return value;
    }
    // A field of the class's own width (Elf32_Addr/Off, Elf64_Addr/Off).
    std::uint64_t Wide(std::uint64_t at32, std::uint64_t at64) const {
        return is64_ ? Field(at64, 8) : Field(at32, 4);
    }

private:
    std::span<const std::uint8_t> file_;
    bool is64_;
    bool bigEndian_;
};

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtNull = 0;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint64_t kShfAlloc = 2;
constexpr std::uint64_t kShnXindex = 0xFFFF;

Expected<std::vector<LoadSegment>, FormatError> LoadSegments(const ElfReader& elf,
                                                             std::span<const std::uint8_t> file) {
    const std::uint64_t table = elf.Wide(28, 32);
    const std::uint64_t entrySize = elf.Field(elf.Is64() ? 54 : 42, 2);
    const std::uint64_t entries = elf.Field(elf.Is64() ? 56 : 44, 2);
    const std::uint64_t neededEntry = elf.Is64() ? 56 : 32;
    if (entries > 0 && entrySize < neededEntry) {
        return Malformed("ELF header: program header entries of " + std::to_string(entrySize) +
                         " bytes");
    }
    std::vector<LoadSegment> segments;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::string where = "segment " + std::to_string(i);
        const std::uint64_t at = table + i * entrySize;
        if (!Within(at, neededEntry, 0, file.size())) {
            return Malformed(where + ": its program header lies beyond the end of the file");
        }
        if (elf.Field(at, 4) != kPtLoad) {
            continue;
        }
        const LoadSegment segment{i,
                                  elf.Is64() ? elf.Field(at + 8, 8) : elf.Field(at + 4, 4),
                                  elf.Is64() ? elf.Field(at + 16, 8) : elf.Field(at + 8, 4),
                                  elf.Is64() ? elf.Field(at + 24, 8) : elf.Field(at + 12, 4),
                                  elf.Is64() ? elf.Field(at + 32, 8) : elf.Field(at + 16, 4),
                                  elf.Is64() ? elf.Field(at + 40, 8) : elf.Field(at + 20, 4)};
        if (segment.fileSize > 0 && !Within(segment.offset, segment.fileSize, 0, file.size())) {
            return CutShort(where + ": its " + std::to_string(segment.fileSize) +
                            " bytes at offset " + Hex(segment.offset) +
                            " lie beyond the end of the file (" + std::to_string(file.size()) +
                            " bytes)");
        }
        if (segments.size() == kMaxLoadSegments) {
            return Malformed("more than " + std::to_string(kMaxLoadSegments) +
                             " loadable segments: not a firmware file");
        }
        segments.push_back(segment);
    }
    return segments;
}

// The name of a section from the section-name string table, when it has a
// readable one.
std::string SectionName(std::span<const std::uint8_t> file, std::uint64_t strings,
                        std::uint64_t stringsSize, std::uint64_t name) {
    if (stringsSize == 0 || name >= stringsSize) {
        return {};
    }
    std::string text;
    // In range of the file, checked with the table: fits a size_t.
    for (auto at = static_cast<std::size_t>(strings + name);
         at < strings + stringsSize && file[at] != 0; ++at) {
        text.push_back(static_cast<char>(file[at]));
    }
    return text;
}

// Where a run of the file's bytes takes in the ELF header or the program
// headers: bookkeeping of the file, never part of a program. A loadable
// segment that starts at offset 0 holds them (the linker maps the headers
// with the first segment); only the sections tell the program's bytes apart,
// and without them the image would start with the ELF header.
std::optional<std::string> HoldsHeaders(const ElfReader& elf, std::uint64_t offset,
                                        std::uint64_t size) {
    const auto overlaps = [&](std::uint64_t start, std::uint64_t length) {
        return length > 0 && size > 0 &&
               (offset >= start ? offset - start < length : start - offset < size);
    };
    if (overlaps(0, elf.Is64() ? 64 : 52)) {
        return "the ELF header";
    }
    const std::uint64_t table = elf.Wide(28, 32);
    const std::uint64_t entrySize = elf.Field(elf.Is64() ? 54 : 42, 2);
    const std::uint64_t entries = elf.Field(elf.Is64() ? 56 : 44, 2);
    if (table != 0 && overlaps(table, entrySize * entries)) {
        return "the program headers";
    }
    return std::nullopt;
}

Unexpected<FormatError> HeadersInImage(const std::string& where, std::uint64_t offset,
                                       const std::string& what, const char* why) {
    return Malformed(where + ": its bytes at offset " + Hex(offset) + " take in " + what + ", " +
                     why);
}

} // namespace

Parsed ParseElf(std::span<const std::uint8_t> file) {
    if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
        return Malformed("not an ELF file (no ELF header)");
    }
    if ((file[4] != 1 && file[4] != 2) || (file[5] != 1 && file[5] != 2)) {
        return Malformed("ELF header: unknown class or byte order");
    }
    const ElfReader elf(file);
    const std::size_t headerSize = elf.Is64() ? 64 : 52;
    if (file.size() < headerSize) {
        return CutShort("truncated ELF header (" + std::to_string(file.size()) + " of " +
                        std::to_string(headerSize) + " bytes)");
    }
    if (elf.Field(16, 2) == 1) { // ET_REL
        return Malformed("an object file, not a linked program: it has no segments to load");
    }
    auto loaded = LoadSegments(elf, file);
    if (!loaded) {
        return Unexpected{loaded.error()};
    }
    const std::vector<LoadSegment>& segments = *loaded;

    const std::uint64_t table = elf.Wide(32, 40);
    const std::uint64_t entrySize = elf.Field(elf.Is64() ? 58 : 46, 2);
    std::uint64_t count = elf.Field(elf.Is64() ? 60 : 48, 2);
    const std::uint64_t neededEntry = elf.Is64() ? 64 : 40;
    if (table != 0) {
        if (entrySize < neededEntry) {
            return Malformed("ELF header: section header entries of " + std::to_string(entrySize) +
                             " bytes");
        }
        if (!Within(table, neededEntry, 0, file.size())) {
            return CutShort("ELF header: the section headers lie beyond the end of the file (" +
                            std::to_string(file.size()) + " bytes)");
        }
        if (count == 0) { // more than 0xFF00 sections: the count is in section 0
            count = elf.Wide(table + 20, table + 32);
        }
    }
    std::vector<AddressedBytes> runs;
    std::uint64_t dataBytes = 0;
    // Counted before anything is copied: segments and sections may all
    // point at the same bytes of the file.
    const auto tooMuch = [&dataBytes](std::uint64_t size) {
        dataBytes += std::min(size, kMaxDescribedBytes + 1);
        return dataBytes > kMaxDescribedBytes;
    };
    if (table == 0 || count == 0) {
        // No section headers (stripped by some tools): the loadable
        // segments are all there is to go by.
        for (const LoadSegment& segment : segments) {
            if (segment.fileSize == 0) {
                continue; // only memory to clear at start-up, nothing to flash
            }
            const std::string where = "segment " + std::to_string(segment.index);
            if (const auto headers = HoldsHeaders(elf, segment.offset, segment.fileSize)) {
                return HeadersInImage(where, segment.offset, *headers,
                                      "and without section headers nothing tells the program "
                                      "from them (objcopy refuses such a file)");
            }
            if (tooMuch(segment.fileSize)) {
                return TooMuchData();
            }
            const auto begin = file.begin() + static_cast<std::ptrdiff_t>(segment.offset);
            runs.push_back({segment.physical,
                            {begin, begin + static_cast<std::ptrdiff_t>(segment.fileSize)},
                            where});
        }
        return runs;
    }
    const auto header = [&](std::uint64_t i) { return table + i * entrySize; };
    if (count > kMaxSections) {
        return Malformed("ELF header: " + std::to_string(count) +
                         " sections: more than a linked program has");
    }
    if (count > (file.size() - table) / entrySize + 1 ||
        !Within(header(count - 1), neededEntry, 0, file.size())) {
        return CutShort("ELF header: its " + std::to_string(count) +
                        " section headers run past the end of the file (" +
                        std::to_string(file.size()) + " bytes)");
    }
    const auto offsetOf = [&](std::uint64_t i) { return elf.Wide(header(i) + 16, header(i) + 24); };
    const auto sizeOf = [&](std::uint64_t i) { return elf.Wide(header(i) + 20, header(i) + 32); };
    std::uint64_t names = elf.Field(elf.Is64() ? 62 : 50, 2);
    if (names == kShnXindex) {
        names = elf.Field(header(0) + (elf.Is64() ? 40 : 24), 4);
    }
    std::uint64_t strings = 0;
    std::uint64_t stringsSize = 0;
    if (names > 0 && names < count && Within(offsetOf(names), sizeOf(names), 0, file.size())) {
        strings = offsetOf(names);
        stringsSize = sizeOf(names);
    }

    for (std::uint64_t i = 1; i < count; ++i) {
        const std::uint64_t at = header(i);
        const std::uint64_t type = elf.Field(at + 4, 4);
        const std::uint64_t flags = elf.Wide(at + 8, at + 8);
        const std::uint64_t address = elf.Wide(at + 12, at + 16);
        const std::uint64_t offset = offsetOf(i);
        const std::uint64_t size = sizeOf(i);
        if ((flags & kShfAlloc) == 0 || type == kShtNull || type == kShtNobits || size == 0) {
            continue; // not in the program's memory, or nothing stored in the file
        }
        const std::string name = SectionName(file, strings, stringsSize, elf.Field(at, 4));
        const std::string where = name.empty() ? "section " + std::to_string(i) : "section " + name;
        if (!Within(offset, size, 0, file.size())) {
            return CutShort(where + ": its " + std::to_string(size) + " bytes at offset " +
                            Hex(offset) + " lie beyond the end of the file (" +
                            std::to_string(file.size()) + " bytes)");
        }
        // Its load address follows from the segment that holds it: a
        // section's place in the file within the segment is its place in
        // the segment's load image (so .data lands after .text in flash,
        // wherever it runs).
        const auto holder =
            std::find_if(segments.begin(), segments.end(), [&](const LoadSegment& s) {
                return Within(offset, size, s.offset, s.fileSize) &&
                       Within(address, size, s.virtualAddress, s.memorySize);
            });
        if (holder == segments.end()) {
            // Half in a segment, half out: a damaged or hand-edited file,
            // where whatever is taken would be a guess.
            const auto straddled =
                std::find_if(segments.begin(), segments.end(), [&](const LoadSegment& s) {
                    return s.fileSize > 0 && offset < s.offset + s.fileSize &&
                           s.offset < offset + size && !Within(offset, size, s.offset, s.fileSize);
                });
            if (straddled != segments.end()) {
                return Malformed(where + ": its " + std::to_string(size) + " bytes at offset " +
                                 Hex(offset) + " lie partly outside segment " +
                                 std::to_string(straddled->index));
            }
            continue; // in no loadable segment: never loaded
        }
        if (const auto headers = HoldsHeaders(elf, offset, size)) {
            return HeadersInImage(where, offset, *headers,
                                  "which no program holds: a damaged file");
        }
        if (tooMuch(size)) {
            return TooMuchData();
        }
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
        runs.push_back({holder->physical + (offset - holder->offset),
                        {begin, begin + static_cast<std::ptrdiff_t>(size)},
                        where});
    }
    return runs;
}

} // namespace corvale
