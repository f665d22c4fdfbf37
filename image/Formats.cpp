#include "image/Formats.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace corvale {

namespace {

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Line(std::size_t number) {
    return "line " + std::to_string(number);
}

// The file's lines, without their line ends, numbered from 1.
std::vector<std::string_view> Lines(std::span<const std::uint8_t> file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes that pairs of hexadecimal digits spell; nullopt on any other
// character or an odd count.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view digits) {
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

bool LooksLike(std::span<const std::uint8_t> file, char start) {
    bool any = false;
    for (const std::string_view line : Lines(file)) {
        if (line.empty()) {
            continue;
        }
        if (line.front() != start || line.size() < 2) {
            return false;
        }
        const std::string_view rest = line.substr(start == 'S' ? 2 : 1);
        if (start == 'S' && HexDigit(line[1]) < 0) {
            return false;
        }
        if (!std::all_of(rest.begin(), rest.end(), [](char c) { return HexDigit(c) >= 0; })) {
            return false;
        }
        any = true;
    }
    return any;
}

std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

} // namespace

std::optional<ImageFormat> FormatNamed(std::string_view name) {
    for (const ImageFormat format :
         {ImageFormat::Raw, ImageFormat::IntelHex, ImageFormat::SRecord, ImageFormat::Elf}) {
        if (name == FormatName(format)) {
            return format;
        }
    }
    return std::nullopt;
}

const char* FormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Raw:
        return "raw";
    case ImageFormat::IntelHex:
        return "ihex";
    case ImageFormat::SRecord:
        return "srec";
    case ImageFormat::Elf:
        return "elf";
    }
    return "raw";
}

ImageFormat DetectFormat(std::span<const std::uint8_t> file) {
    if (file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F') {
        return ImageFormat::Elf;
    }
    if (LooksLike(file, ':')) {
        return ImageFormat::IntelHex;
    }
    if (LooksLike(file, 'S')) {
        return ImageFormat::SRecord;
    }
    return ImageFormat::Raw;
}

Parsed ParseIntelHex(std::span<const std::uint8_t> file) {
    std::vector<AddressedBytes> runs;
    std::uint64_t upper = 0; // from record types 02 and 04
    bool ended = false;
    const std::vector<std::string_view> lines = Lines(file);
    for (std::size_t i = 0; i < lines.size() && !ended; ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) {
            continue;
        }
        const std::string where = Line(i + 1);
        if (line.front() != ':') {
            return FormatError{where + ": not an Intel HEX record (no ':')"};
        }
        const std::optional<std::vector<std::uint8_t>> record = HexBytes(line.substr(1));
        if (!record || record->size() < 5) {
            return FormatError{where + ": not an Intel HEX record (bad hexadecimal digits)"};
        }
        const std::vector<std::uint8_t>& r = *record;
        const std::size_t count = r[0];
        if (r.size() != count + 5) {
            return FormatError{where + ": the record says " + std::to_string(count) +
                               " data bytes but holds " + std::to_string(r.size() - 5)};
        }
        unsigned sum = 0;
        for (std::size_t k = 0; k + 1 < r.size(); ++k) {
            sum += r[k];
        }
        const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
        if (r.back() != expected) {
            return FormatError{where + ": bad checksum (" + Hex(r.back()) + ", the record needs " +
                               Hex(expected) + ")"};
        }
        const std::uint64_t offset = BigEndian(std::span(r).subspan(1, 2));
        const std::span<const std::uint8_t> data = std::span(r).subspan(4, count);
        switch (r[3]) {
        case 0x00:
            runs.push_back({upper + offset, {data.begin(), data.end()}, where});
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2) {
                return FormatError{where + ": an address record needs 2 data bytes"};
            }
            upper = BigEndian(data) << (r[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break; // start addresses: where the program begins, not what is sent
        default:
            return FormatError{where + ": unknown record type " + Hex(r[3])};
        }
    }
    return runs;
}

Parsed ParseSRecord(std::span<const std::uint8_t> file) {
    std::vector<AddressedBytes> runs;
    const std::vector<std::string_view> lines = Lines(file);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) {
            continue;
        }
        const std::string where = Line(i + 1);
        if (line.size() < 4 || line.front() != 'S') {
            return FormatError{where + ": not an S-record (no 'S')"};
        }
        const char type = line[1];
        const std::optional<std::vector<std::uint8_t>> record = HexBytes(line.substr(2));
        if (!record || record->empty()) {
            return FormatError{where + ": not an S-record (bad hexadecimal digits)"};
        }
        const std::vector<std::uint8_t>& r = *record;
        if (r.size() != static_cast<std::size_t>(r[0]) + 1) {
            return FormatError{where + ": the record says " + std::to_string(r[0]) +
                               " bytes but holds " + std::to_string(r.size() - 1)};
        }
        unsigned sum = 0;
        for (std::size_t k = 0; k + 1 < r.size(); ++k) {
            sum += r[k];
        }
        const auto expected = static_cast<std::uint8_t>(~sum & 0xFF);
        if (r.back() != expected) {
            return FormatError{where + ": bad checksum (" + Hex(r.back()) + ", the record needs " +
                               Hex(expected) + ")"};
        }
        std::size_t addressBytes = 0;
        bool data = false;
        switch (type) {
        case '0':
        case '5':
        case '9':
            addressBytes = 2;
            break;
        case '1':
            addressBytes = 2;
            data = true;
            break;
        case '2':
            addressBytes = 3;
            data = true;
            break;
        case '3':
            addressBytes = 4;
            data = true;
            break;
        case '6':
        case '8':
            addressBytes = 3;
            break;
        case '7':
            addressBytes = 4;
            break;
        default:
            return FormatError{where + ": unknown record type S" + std::string(1, type)};
        }
        if (r.size() < addressBytes + 2) {
            return FormatError{where + ": the record is too short for its address"};
        }
        if (data) {
            const std::uint64_t address = BigEndian(std::span(r).subspan(1, addressBytes));
            runs.push_back(
                {address,
                 {r.begin() + 1 + static_cast<std::ptrdiff_t>(addressBytes), r.end() - 1},
                 where});
        }
    }
    return runs;
}

Parsed ParseElf(std::span<const std::uint8_t> file) {
    if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
        return FormatError{"not an ELF file (no ELF header)"};
    }
    const bool is64 = file[4] == 2;
    const bool bigEndian = file[5] == 2;
    if ((file[4] != 1 && file[4] != 2) || (file[5] != 1 && file[5] != 2)) {
        return FormatError{"ELF header: unknown class or byte order"};
    }
    const std::size_t headerSize = is64 ? 64 : 52;
    if (file.size() < headerSize) {
        return FormatError{"truncated ELF header (" + std::to_string(file.size()) + " of " +
                           std::to_string(headerSize) + " bytes)"};
    }
    const auto field = [&](std::uint64_t at, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint64_t byte = file[static_cast<std::size_t>(at + k)];
            value |= bigEndian ? byte << (8 * (size - 1 - k)) : byte << (8 * k);
        }
        return value;
    };
    const std::size_t word = is64 ? 8 : 4;
    const std::uint64_t programHeaders = field(is64 ? 32 : 28, word);
    const std::uint64_t entrySize = field(is64 ? 54 : 42, 2);
    const std::uint64_t entries = field(is64 ? 56 : 44, 2);
    const std::uint64_t neededEntry = is64 ? 56 : 32;
    if (entries > 0 && entrySize < neededEntry) {
        return FormatError{"ELF header: program header entries of " + std::to_string(entrySize) +
                           " bytes"};
    }
    if (field(16, 2) == 1) { // ET_REL
        return FormatError{"an object file, not a linked program: it has no segments to load"};
    }
    if (entries > 0 && programHeaders > file.size()) {
        return FormatError{"ELF header: the program headers lie beyond the end of the file"};
    }
    std::vector<AddressedBytes> runs;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::string where = "segment " + std::to_string(i);
        const std::uint64_t at = programHeaders + i * entrySize;
        if (at > file.size() || file.size() - at < neededEntry) {
            return FormatError{where + ": its program header lies beyond the end of the file"};
        }
        if (field(at, 4) != 1) { // PT_LOAD
            continue;
        }
        const std::uint64_t offset = is64 ? field(at + 8, 8) : field(at + 4, 4);
        const std::uint64_t physical = is64 ? field(at + 24, 8) : field(at + 12, 4);
        const std::uint64_t fileSize = is64 ? field(at + 32, 8) : field(at + 16, 4);
        if (fileSize == 0) {
            continue; // only memory to clear at start-up, nothing to flash
        }
        if (offset > file.size() || file.size() - offset < fileSize) {
            return FormatError{where + ": its " + std::to_string(fileSize) + " bytes at offset " +
                               Hex(offset) + " lie beyond the end of the file (" +
                               std::to_string(file.size()) + " bytes)"};
        }
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
        runs.push_back({physical, {begin, begin + static_cast<std::ptrdiff_t>(fileSize)}, where});
    }
    return runs;
}

std::variant<LaidOutImage, FormatError> LayOut(const std::vector<AddressedBytes>& runs,
                                               std::optional<std::uint64_t> base, std::uint8_t fill,
                                               std::size_t maxSize) {
    std::vector<const AddressedBytes*> sorted;
    for (const AddressedBytes& run : runs) {
        if (!run.bytes.empty()) {
            sorted.push_back(&run);
        }
    }
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const AddressedBytes* a, const AddressedBytes* b) { return a->address < b->address; });
    LaidOutImage image{base.value_or(sorted.empty() ? 0 : sorted.front()->address), {}};
    if (sorted.empty()) {
        return image;
    }
    if (sorted.front()->address < image.base) {
        return FormatError{sorted.front()->where + ": data at " + Hex(sorted.front()->address) +
                           " lies below the base " + Hex(image.base)};
    }
    std::uint64_t end = image.base;
    for (const AddressedBytes* run : sorted) {
        if (run->address > UINT64_MAX - run->bytes.size()) {
            return FormatError{run->where + ": data at " + Hex(run->address) +
                               " runs past the end of the address space"};
        }
        end = std::max(end, run->address + run->bytes.size());
    }
    if (end - image.base > maxSize) {
        return FormatError{"the image runs from " + Hex(image.base) + " to " + Hex(end - 1) + " (" +
                           std::to_string(end - image.base) + " bytes), more than " +
                           std::to_string(maxSize)};
    }
    image.bytes.assign(static_cast<std::size_t>(end - image.base), fill);
    std::vector<const AddressedBytes*> owner(image.bytes.size(), nullptr);
    for (const AddressedBytes* run : sorted) {
        const std::size_t at = static_cast<std::size_t>(run->address - image.base);
        for (std::size_t k = 0; k < run->bytes.size(); ++k) {
            if (owner[at + k] != nullptr && image.bytes[at + k] != run->bytes[k]) {
                return FormatError{run->where + " overlaps " + owner[at + k]->where + " at " +
                                   Hex(run->address + k) + " with different data"};
            }
            image.bytes[at + k] = run->bytes[k];
            owner[at + k] = run;
        }
    }
    return image;
}

} // namespace corvale
