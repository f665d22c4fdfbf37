// SPDX-License-Identifier: MIT
#include "image/Formats.h"

#include "image/FormatSupport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace corvale {

using namespace formats;

namespace {

// Names, recognises and lays out firmware image formats. One table ties each format to its names,
// while detection by content, detection by extension and the text test each judge a file
// independently of the others. ParseAs hands a file to its format's parser, whose addressed runs
// then go to LayOut, which builds one contiguous image, or to DataRuns, which reports where the
// data came from. Both sort through ByAddress first, and their checks rely on that order. No
// mutable state is kept between calls.
struct FormatNames {
    ImageFormat format;
    const char* name;  // as --format takes it
    const char* title; // for people
};

// Row order matters: AllFormats returns it as it stands, and NamesOf falls back to the first row
// for a value the table lacks.
constexpr FormatNames kFormatNames[] = {
    {ImageFormat::Raw, "raw", "raw"},
    {ImageFormat::IntelHex, "ihex", "Intel HEX"},
    {ImageFormat::SRecord, "srec", "S-records"},
    {ImageFormat::Elf, "elf", "ELF"},
};

const FormatNames& NamesOf(ImageFormat format) {
    for (const FormatNames& names : kFormatNames) {
        if (names.format == format) {
            return names;
        }
    }
    return kFormatNames[0];
}

} // namespace

std::string HexAddress(std::uint64_t value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters, so a 64-bit value
    // is not truncated.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::span<const ImageFormat> AllFormats() {
    // Built once, on the first call. Being static, the array outlives the call, so the returned
    // span stays valid.
    static const auto kAll = [] {
        std::array<ImageFormat, std::size(kFormatNames)> all{};
        std::transform(std::begin(kFormatNames), std::end(kFormatNames), all.begin(),
                       [](const FormatNames& names) { return names.format; });
        return all;
    }();
    return kAll;
}

std::optional<ImageFormat> FormatNamed(std::string_view name) {
    for (const FormatNames& names : kFormatNames) {
        if (name == names.name) {
            return names.format;
        }
    }
    return std::nullopt;
}

const char* FormatName(ImageFormat format) {
    return NamesOf(format).name;
}

const char* FormatTitle(ImageFormat format) {
    return NamesOf(format).title;
}

ImageFormat DetectFormat(std::span<const std::uint8_t> file) {
    // The size test comes first because a shorter file has no four bytes to index.
    if (file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F') {
        return ImageFormat::Elf;
    }
    return RecordFormatOf(file);
}

namespace {

// What text holds besides printable characters: tabs, line and page ends,
// and the escapes and backspaces of a coloured build log.
bool IsTextControl(std::uint32_t c) {
    return c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\b' || c == 0x1B;
}

bool IsAsciiText(std::uint32_t c) {
    return (c >= 0x20 && c <= 0x7E) || IsTextControl(c);
}

// UTF-16 after its byte-order mark, as PowerShell 5 writes text: whole
// code units of text, surrogates in pairs.
bool IsUtf16Text(std::span<const std::uint8_t> file) {
    const bool little = file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE;
    const bool big = file.size() >= 2 && file[0] == 0xFE && file[1] == 0xFF;
    // An odd size leaves half a code unit, and refusing it here also keeps unit() from reading
    // past the end. A file of just the mark passes, since the loop below has nothing to test.
    if ((!little && !big) || file.size() % 2 != 0) {
        return false;
    }
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        const std::uint32_t first = file[at];
        const std::uint32_t second = file[at + 1];
        // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian.
        return little ? first | second << 8 : first << 8 | second;
    };
    for (std::size_t at = 2; at < file.size(); at += 2) {
        const std::uint32_t c = unit(at);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Steps onto the partner of a high surrogate; the loop's own step then passes the
            // pair. The bound is tested before unit() reads, as the file may end after the first
            // half.
            at += 2;
            if (at >= file.size() || unit(at) < 0xDC00 || unit(at) > 0xDFFF) {
                return false;
            }
        } else if (c < 0x80 ? !IsAsciiText(c) : c < 0xA0 || (c >= 0xDC00 && c <= 0xDFFF)) {
            // Reached by ASCII controls that text does not use, by the control codes 0x80 to 0x9F,
            // and by a low surrogate with no high one before it.
            return false;
        }
    }
    return true;
}

} // namespace

bool IsPlainText(std::span<const std::uint8_t> file) {
    // Tried first because the bytes of a UTF-16 mark, 0xFF and 0xFE, are not valid in UTF-8 and
    // would fail the loop below. An empty file passes that loop and counts as text.
    if (IsUtf16Text(file)) {
        return true;
    }
    for (std::size_t at = 0; at < file.size();) {
        const std::uint8_t lead = file[at];
        if (IsAsciiText(lead)) {
            ++at;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, the shortest
        // form only (no overlong C0/C1, nothing past U+10FFFF).
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        // Once this passes, the whole sequence lies inside the file, so the reads below need no
        // bound of their own.
        if (length == 0 || file.size() - at < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((file[at + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        const std::uint8_t second = file[at + 1];
        // These leads restrict the second byte further: E0 80 and F0 80 would begin overlong
        // forms, and F4 90 80 80 would decode to 0x110000, past the last code point.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F)) {
            return false;
        }
        at += length;
    }
    return true;
}

std::optional<ImageFormat> FormatFromName(std::string_view fileName) {
    const std::size_t dot = fileName.find_last_of('.');
    const std::size_t slash = fileName.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: in "build.hex/app" the dot is at 5
    // and the slash at 9, so the file has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    struct Known {
        const char* extension;
        ImageFormat format;
    };
    static constexpr Known kKnown[] = {
        {"bin", ImageFormat::Raw},      {"raw", ImageFormat::Raw},
        {"hex", ImageFormat::IntelHex}, {"ihex", ImageFormat::IntelHex},
        {"ihx", ImageFormat::IntelHex}, {"srec", ImageFormat::SRecord},
        {"s19", ImageFormat::SRecord},  {"s28", ImageFormat::SRecord},
        {"s37", ImageFormat::SRecord},  {"mot", ImageFormat::SRecord},
        {"elf", ImageFormat::Elf},      {"axf", ImageFormat::Elf},
    };
    for (const Known& known : kKnown) {
        if (extension == known.extension) {
            return known.format;
        }
    }
    return std::nullopt;
}

std::string MisnamedReason(std::string_view fileName, ImageFormat named, ImageFormat content) {
    // The name must contain a dot: without one, substr would get npos and throw. Any name for
    // which FormatFromName gives a format meets this.
    const std::size_t dot = fileName.find_last_of('.');
    const std::string says = "its name (" + std::string(fileName.substr(dot)) + ") says " +
                             (named == ImageFormat::Raw ? "a raw image" : FormatTitle(named));
    if (content == ImageFormat::Raw) {
        return says + ", but it holds no " + FormatTitle(named);
    }
    return says + ", but it holds " + FormatTitle(content);
}

Parsed ParseAs(ImageFormat format, std::span<const std::uint8_t> file) {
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
    return Malformed("a raw image has no records to parse");
}

namespace {

// The runs that hold data, lowest address first; runs at one address stay
// in file order.
std::vector<const AddressedBytes*> ByAddress(const std::vector<AddressedBytes>& runs) {
    std::vector<const AddressedBytes*> sorted;
    for (const AddressedBytes& run : runs) {
        // Empty runs are dropped so that their addresses neither set the default base nor stretch
        // the image. The pointers refer into `runs`, which must outlive them unchanged.
        if (!run.bytes.empty()) {
            sorted.push_back(&run);
        }
    }
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const AddressedBytes* a, const AddressedBytes* b) { return a->address < b->address; });
    return sorted;
}

} // namespace

Expected<LaidOutImage, FormatError> LayOut(const std::vector<AddressedBytes>& runs,
                                           std::optional<std::uint64_t> base, std::uint8_t fill,
                                           std::size_t maxSize) {
    const std::vector<const AddressedBytes*> sorted = ByAddress(runs);
    LaidOutImage image{base.value_or(sorted.empty() ? 0 : sorted.front()->address), {}};
    // With no data the image is empty, at the given base or at 0.
    if (sorted.empty()) {
        return image;
    }
    // The order makes the first run the lowest, so this one test keeps every later subtraction of
    // the base from wrapping.
    if (sorted.front()->address < image.base) {
        return Malformed(sorted.front()->where + ": data at " +
                         HexAddress(sorted.front()->address) + " lies below the base " +
                         HexAddress(image.base));
    }
    std::uint64_t end = image.base;
    const AddressedBytes* last = sorted.front();
    for (const AddressedBytes* run : sorted) {
        // Written as a subtraction because the sum itself could wrap; past this point address plus
        // size is safe to compute.
        if (run->address > UINT64_MAX - run->bytes.size()) {
            return Malformed(run->where + ": data at " + HexAddress(run->address) +
                             " runs past the end of the address space");
        }
        // The run with the highest address need not end last: 0x40 bytes at 0x100 reach 0x140,
        // beyond 4 bytes at 0x110.
        if (run->address + run->bytes.size() > end) {
            end = run->address + run->bytes.size();
            last = run;
        }
    }
    // Checked before allocating, so a stray far address gives an error instead of a huge buffer.
    if (end - image.base > maxSize) {
        // Both ends named: most often one of them is data placed where it
        // runs instead of where it is stored (.data without AT> FLASH).
        return Unexpected{FormatError{
            FormatError::Kind::TooLong,
            "the image runs from " + HexAddress(image.base) + " (" + sorted.front()->where +
                ") to " + HexAddress(end - 1) + " (" + last->where + "): " +
                std::to_string(end - image.base) + " bytes, more than " + std::to_string(maxSize)}};
    }
    image.bytes.assign(static_cast<std::size_t>(end - image.base), fill);
    // Records which run wrote each byte, so a gap that holds `fill` is not mistaken for data that
    // conflicts.
    std::vector<const AddressedBytes*> owner(image.bytes.size(), nullptr);
    for (const AddressedBytes* run : sorted) {
        const std::size_t at = static_cast<std::size_t>(run->address - image.base);
        for (std::size_t k = 0; k < run->bytes.size(); ++k) {
            // Overlapping runs may repeat the same bytes; the first differing byte is an error
            // that names both runs.
            if (owner[at + k] != nullptr && image.bytes[at + k] != run->bytes[k]) {
                return Malformed(run->where + " overlaps " + owner[at + k]->where + " at " +
                                 HexAddress(run->address + k) + " with different data");
            }
            image.bytes[at + k] = run->bytes[k];
            owner[at + k] = run;
        }
    }
    return image;
}

std::vector<DataRun> DataRuns(const std::vector<AddressedBytes>& runs) {
    const std::vector<const AddressedBytes*> sorted = ByAddress(runs);
    std::vector<DataRun> merged;
    std::size_t firstLine = 0;
    const AddressedBytes* previous = nullptr;
    for (const AddressedBytes* run : sorted) {
        // The next record of the file, where the one before ended.
        const bool continues = previous != nullptr && run == previous + 1 && run->line != 0 &&
                               previous->line != 0 &&
                               merged.back().address + merged.back().length == run->address;
        if (continues) {
            merged.back().length += run->bytes.size();
            merged.back().where =
                "lines " + std::to_string(firstLine) + "-" + std::to_string(run->line);
        } else {
            merged.push_back({run->address, run->bytes.size(), run->where});
            firstLine = run->line;
        }
        previous = run;
    }
    return merged;
}

} // namespace corvale
