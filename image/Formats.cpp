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

FormatError Malformed(std::string message) {
    return FormatError{FormatError::Kind::Malformed, std::move(message)};
}

FormatError CutShort(std::string message) {
    return FormatError{FormatError::Kind::CutShort, std::move(message)};
}

// No image holds more than MAX_IMAGE_SIZE bytes; a file that describes far
// more data (copies of one segment, endless records) is refused before it
// can take the machine's memory.
constexpr std::uint64_t MAX_DESCRIBED_BYTES = 1024 * 1024;

FormatError TooMuchData() {
    return FormatError{FormatError::Kind::TooLong,
                       "the file describes more than " + std::to_string(MAX_DESCRIBED_BYTES) +
                           " bytes of data, far more than any image holds"};
}

// Firmware has a handful of loadable segments and at most thousands of
// sections; a file that claims far more is malformed, and is refused before
// matching each section to its segment could take minutes.
constexpr std::uint64_t MAX_LOAD_SEGMENTS = 256;
constexpr std::uint64_t MAX_SECTIONS = 65536;

constexpr std::uint8_t CTRL_Z = 0x1A;

// The text of a HEX or S-record file without what editors and old systems
// add around it: a UTF-8 byte-order mark before, DOS end-of-file marks
// (Ctrl-Z) after.
std::string_view TextBody(std::span<const std::uint8_t> file) {
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    while (!text.empty() && static_cast<std::uint8_t>(text.back()) == CTRL_Z) {
        text.remove_suffix(1);
    }
    return text;
}

bool IsText(std::string_view body) {
    return std::all_of(body.begin(), body.end(), [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return (byte >= 0x20 && byte <= 0x7E) || c == '\t' || c == '\r' || c == '\n';
    });
}

bool IsBlank(char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// Where the line that starts at `start` ends, and where the next one
// starts: a line ends with LF, CR LF, or a lone CR (old Macintosh tools).
std::pair<std::size_t, std::size_t> LineEnd(std::string_view text, std::size_t start) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const bool crlf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
    return {end, end + (crlf ? 2 : 1)};
}

// The lines of a text body one at a time, without their line ends and the
// spaces around them, numbered from 1. A file of 64 MiB may hold as many
// lines: none are kept.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool Next(std::string_view& line) {
        if (start_ >= text_.size()) {
            return false;
        }
        const auto [end, next] = LineEnd(text_, start_);
        line = text_.substr(start_, end - start_);
        while (!line.empty() && IsBlank(line.back())) {
            line.remove_suffix(1);
        }
        while (!line.empty() && IsBlank(line.front())) {
            line.remove_prefix(1);
        }
        start_ = next;
        ++number_;
        return true;
    }
    std::size_t Number() const { return number_; }

private:
    std::string_view text_;
    std::size_t start_ = 0;
    std::size_t number_ = 0;
};

// The number of the last line that is not blank; 0 when there is none.
std::size_t LastNonBlankLine(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        --end;
    }
    std::size_t number = 0;
    for (std::size_t start = 0; start < end; start = LineEnd(text, start).second) {
        ++number;
    }
    return number;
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

std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

// What is wrong with a line. A record that stops short, on the last line of
// a file that does not end with a line end, is what an interrupted download
// or copy leaves.
struct RecordProblem {
    std::string what;
    bool shortRecord = false;
};

// The bytes of a record's hexadecimal digits, or what is wrong with them.
std::variant<std::vector<std::uint8_t>, RecordProblem> RecordBytes(std::string_view digits,
                                                                   const char* kind) {
    if (std::optional<std::vector<std::uint8_t>> bytes = HexBytes(digits)) {
        return std::move(*bytes);
    }
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; })) {
        return RecordProblem{"the record stops in the middle of a byte", true};
    }
    return RecordProblem{std::string("not ") + kind + " (bad hexadecimal digits)"};
}

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes) {
        sum += byte;
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

RecordProblem BadChecksum(std::uint8_t found, std::uint8_t needed) {
    return {"bad checksum (" + Hex(found) + ", the record needs " + Hex(needed) + ")"};
}

// One whole Intel HEX record, its checksum checked; or what is wrong with
// the line.
struct HexRecord {
    std::uint8_t type;
    std::uint16_t offset;
    std::vector<std::uint8_t> data;
};

std::variant<HexRecord, RecordProblem> DecodeHexRecord(std::string_view line) {
    if (line.front() != ':') {
        return RecordProblem{"not an Intel HEX record (it does not start with ':')"};
    }
    auto bytes = RecordBytes(line.substr(1), "an Intel HEX record");
    if (RecordProblem* problem = std::get_if<RecordProblem>(&bytes)) {
        return std::move(*problem);
    }
    const std::vector<std::uint8_t>& r = std::get<std::vector<std::uint8_t>>(bytes);
    if (r.size() < 5) {
        return RecordProblem{"the record is too short: " + std::to_string(r.size()) +
                                 " bytes, where a record has at least 5 (count, address, type, "
                                 "checksum)",
                             true};
    }
    if (r.size() != static_cast<std::size_t>(r[0]) + 5) {
        const std::size_t says = r.empty() ? 0 : r[0];
        const std::size_t holds = r.size() < 5 ? 0 : r.size() - 5;
        return RecordProblem{"the record says " + std::to_string(says) + " data bytes but holds " +
                                 std::to_string(holds),
                             r.size() < 5 || holds < says};
    }
    const auto expected = static_cast<std::uint8_t>(0x100 - Sum(std::span(r).first(r.size() - 1)));
    if (r.back() != expected) {
        return BadChecksum(r.back(), expected);
    }
    return HexRecord{r[3], static_cast<std::uint16_t>(BigEndian(std::span(r).subspan(1, 2))),
                     std::vector<std::uint8_t>(r.begin() + 4, r.end() - 1)};
}

struct SRecordLine {
    char type;
    std::uint64_t address;
    std::vector<std::uint8_t> data;
};

std::variant<SRecordLine, RecordProblem> DecodeSRecord(std::string_view line) {
    if (line.size() < 2 || line.front() != 'S') {
        return RecordProblem{"not an S-record (it does not start with 'S')"};
    }
    const char type = line[1];
    std::size_t addressBytes = 0;
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        addressBytes = 2;
        break;
    case '2':
    case '6':
    case '8':
        addressBytes = 3;
        break;
    case '3':
    case '7':
        addressBytes = 4;
        break;
    default:
        return RecordProblem{"unknown record type S" + std::string(1, type)};
    }
    auto bytes = RecordBytes(line.substr(2), "an S-record");
    if (RecordProblem* problem = std::get_if<RecordProblem>(&bytes)) {
        return std::move(*problem);
    }
    const std::vector<std::uint8_t>& r = std::get<std::vector<std::uint8_t>>(bytes);
    if (r.empty()) {
        return RecordProblem{"the record stops after its type", true};
    }
    if (r.size() != static_cast<std::size_t>(r[0]) + 1) {
        return RecordProblem{"the record says " + std::to_string(r[0]) + " bytes but holds " +
                                 std::to_string(r.size() - 1),
                             r.size() - 1 < r[0]};
    }
    const auto expected = static_cast<std::uint8_t>(~Sum(std::span(r).first(r.size() - 1)));
    if (r.back() != expected) {
        return BadChecksum(r.back(), expected);
    }
    if (r.size() < addressBytes + 2) {
        return RecordProblem{"the record is too short for its address"};
    }
    return SRecordLine{type, BigEndian(std::span(r).subspan(1, addressBytes)),
                       std::vector<std::uint8_t>(
                           r.begin() + 1 + static_cast<std::ptrdiff_t>(addressBytes), r.end() - 1)};
}

// Whether some line of a text file is a whole, valid record of the kind
// `decode` reads: one such line makes the file that format, so that a
// comment or a stray line is told as an error instead of the file being
// taken for a raw image.
template <typename Decode> bool HasValidRecord(std::string_view body, Decode decode) {
    LineReader lines(body);
    for (std::string_view line; lines.Next(line);) {
        if (!line.empty() && decode(line).index() == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace {

struct FormatNames {
    ImageFormat format;
    const char* name;  // as --format takes it
    const char* title; // for people
};

constexpr FormatNames FORMAT_NAMES[] = {
    {ImageFormat::Raw, "raw", "raw"},
    {ImageFormat::IntelHex, "ihex", "Intel HEX"},
    {ImageFormat::SRecord, "srec", "S-records"},
    {ImageFormat::Elf, "elf", "ELF"},
};

const FormatNames& NamesOf(ImageFormat format) {
    for (const FormatNames& names : FORMAT_NAMES) {
        if (names.format == format) {
            return names;
        }
    }
    return FORMAT_NAMES[0];
}

} // namespace

std::optional<ImageFormat> FormatNamed(std::string_view name) {
    for (const FormatNames& names : FORMAT_NAMES) {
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
    if (file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F') {
        return ImageFormat::Elf;
    }
    const std::string_view body = TextBody(file);
    if (!IsText(body)) {
        // A record file with bytes that are no text in it (a download cut
        // short and padded with zeros, a stray binary block) starts as a
        // record file does: read as one, it is refused at its bad line
        // instead of being sent as text.
        std::string_view first;
        LineReader(body).Next(first);
        return !first.empty() && DecodeHexRecord(first).index() == 0 ? ImageFormat::IntelHex
               : !first.empty() && DecodeSRecord(first).index() == 0 ? ImageFormat::SRecord
                                                                     : ImageFormat::Raw;
    }
    if (HasValidRecord(body, DecodeHexRecord)) {
        return ImageFormat::IntelHex;
    }
    if (HasValidRecord(body, DecodeSRecord)) {
        return ImageFormat::SRecord;
    }
    return ImageFormat::Raw;
}

std::optional<ImageFormat> FormatFromName(std::string_view fileName) {
    const std::size_t dot = fileName.find_last_of('.');
    const std::size_t slash = fileName.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    struct Known {
        const char* extension;
        ImageFormat format;
    };
    static constexpr Known KNOWN[] = {
        {"hex", ImageFormat::IntelHex}, {"ihex", ImageFormat::IntelHex},
        {"ihx", ImageFormat::IntelHex}, {"srec", ImageFormat::SRecord},
        {"s19", ImageFormat::SRecord},  {"s28", ImageFormat::SRecord},
        {"s37", ImageFormat::SRecord},  {"mot", ImageFormat::SRecord},
        {"elf", ImageFormat::Elf},      {"axf", ImageFormat::Elf},
    };
    for (const Known& known : KNOWN) {
        if (extension == known.extension) {
            return known.format;
        }
    }
    return std::nullopt;
}

namespace {

// The strict frame both text formats share: every line that is not blank is
// a whole, valid record; the record that ends the file is there, and only
// blank lines follow it. `take` reads one record into `runs`, and says
// whether it ends the file, or gives what is wrong with it.
struct EndRecord {
    const char* name;  // "end-of-file record"
    const char* kinds; // what else may close a file whole, for the message
};

enum class Closing {
    No,       // more must follow
    Complete, // the file may end here whole, or go on
    Ends,     // the file ends here: nothing but blank lines may follow
};

template <typename Decode, typename Take>
Parsed ReadRecords(std::span<const std::uint8_t> file, const char* recordsName, EndRecord end,
                   Decode decode, Take take) {
    const std::string_view body = TextBody(file);
    const std::size_t last = LastNonBlankLine(body);
    if (last == 0) {
        return Malformed(std::string("the file holds no ") + recordsName);
    }
    std::vector<AddressedBytes> runs;
    std::uint64_t dataBytes = 0;
    std::size_t endLine = 0;
    Closing closing = Closing::No;
    LineReader lines(body);
    for (std::string_view line; lines.Next(line) && lines.Number() <= last;) {
        const std::size_t number = lines.Number();
        if (line.empty()) {
            continue;
        }
        if (endLine != 0) {
            return Malformed(Line(number) + ": more after the " + end.name + " of " +
                             Line(endLine));
        }
        auto decoded = decode(line);
        if (const RecordProblem* problem = std::get_if<RecordProblem>(&decoded)) {
            const bool cut = problem->shortRecord && number == last && body.back() != '\n' &&
                             body.back() != '\r';
            return cut ? CutShort(Line(number) + ": " + problem->what +
                                  " (the file may be cut short)")
                       : Malformed(Line(number) + ": " + problem->what);
        }
        closing = Closing::No;
        if (std::optional<FormatError> error = take(std::get<0>(decoded), number, runs, closing)) {
            return std::move(*error);
        }
        endLine = closing == Closing::Ends ? number : 0;
        if (!runs.empty() && runs.back().line == number) {
            dataBytes += runs.back().bytes.size();
            if (dataBytes > MAX_DESCRIBED_BYTES) {
                return TooMuchData();
            }
        }
    }
    if (closing == Closing::No) {
        return CutShort(Line(last) + " is the last, and the file has no " + end.name + end.kinds +
                        ": it may be cut short");
    }
    return runs;
}

// Data that runs past the highest address its record can name would land
// nowhere the file says: refused, never wrapped or extended.
std::optional<FormatError> PastAddressRange(std::uint64_t address, std::size_t size, unsigned bits,
                                            std::size_t line) {
    const std::uint64_t limit = std::uint64_t{1} << bits;
    if (size > 0 && (address >= limit || size > limit - address)) {
        return Malformed(Line(line) + ": data at " + Hex(address) + " runs past " + Hex(limit - 1) +
                         ", the highest " + std::to_string(bits) + "-bit address");
    }
    return std::nullopt;
}

} // namespace

Parsed ParseIntelHex(std::span<const std::uint8_t> file) {
    std::uint64_t upper = 0; // from record types 02 and 04
    return ReadRecords(
        file, "Intel HEX records", {"end-of-file record", ""}, DecodeHexRecord,
        [&upper](const HexRecord& record, std::size_t line, std::vector<AddressedBytes>& runs,
                 Closing& closing) -> std::optional<FormatError> {
            switch (record.type) {
            case 0x00:
                if (std::optional<FormatError> error =
                        PastAddressRange(upper + record.offset, record.data.size(), 32, line)) {
                    return error;
                }
                runs.push_back({upper + record.offset, record.data, Line(line), line});
                break;
            case 0x01:
                closing = Closing::Ends;
                break;
            case 0x02:
            case 0x04:
                if (record.data.size() != 2) {
                    return Malformed(Line(line) + ": an address record needs 2 data bytes");
                }
                upper = BigEndian(record.data) << (record.type == 0x02 ? 4 : 16);
                break;
            case 0x03:
            case 0x05:
                break; // start addresses: where the program begins, not what is sent
            default:
                return Malformed(Line(line) + ": unknown record type " + Hex(record.type));
            }
            return std::nullopt;
        });
}

Parsed ParseSRecord(std::span<const std::uint8_t> file) {
    std::uint64_t dataRecords = 0;
    return ReadRecords(
        file, "S-records",
        {"termination record", " (S7, S8 or S9) or closing count record (S5, S6)"}, DecodeSRecord,
        [&dataRecords](const SRecordLine& record, std::size_t line,
                       std::vector<AddressedBytes>& runs,
                       Closing& closing) -> std::optional<FormatError> {
            switch (record.type) {
            case '1':
            case '2':
            case '3':
                // S1, S2, S3: 16-, 24-, 32-bit addresses.
                if (std::optional<FormatError> error = PastAddressRange(
                        record.address, record.data.size(),
                        static_cast<unsigned>(8 * (record.type - '1' + 2)), line)) {
                    return error;
                }
                runs.push_back({record.address, record.data, Line(line), line});
                ++dataRecords;
                break;
            case '5':
            case '6':
                // The count of data records sent so far: records lost from
                // the middle of a file show here.
                if (record.address != dataRecords) {
                    return CutShort(Line(line) + ": the count record says " +
                                    std::to_string(record.address) + " data records, but " +
                                    std::to_string(dataRecords) +
                                    " come before it: the file may be incomplete");
                }
                // srec_cat ends a file made from a binary with a count
                // and no termination record: the count vouches for it.
                closing = Closing::Complete;
                break;
            case '7':
            case '8':
            case '9':
                closing = Closing::Ends;
                break;
            default:
                break; // S0: a header, nothing to send
            }
            return std::nullopt;
        });
}

namespace {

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

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t SHT_NULL = 0;
constexpr std::uint32_t SHT_NOBITS = 8;
constexpr std::uint64_t SHF_ALLOC = 2;
constexpr std::uint64_t SHN_XINDEX = 0xFFFF;

std::variant<std::vector<LoadSegment>, FormatError>
LoadSegments(const ElfReader& elf, std::span<const std::uint8_t> file) {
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
        if (elf.Field(at, 4) != PT_LOAD) {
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
        if (segments.size() == MAX_LOAD_SEGMENTS) {
            return Malformed("more than " + std::to_string(MAX_LOAD_SEGMENTS) +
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
    for (std::uint64_t at = strings + name; at < strings + stringsSize && file[at] != 0; ++at) {
        text.push_back(static_cast<char>(file[at]));
    }
    return text;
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
    if (FormatError* error = std::get_if<FormatError>(&loaded)) {
        return std::move(*error);
    }
    const std::vector<LoadSegment>& segments = std::get<std::vector<LoadSegment>>(loaded);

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
        dataBytes += std::min(size, MAX_DESCRIBED_BYTES + 1);
        return dataBytes > MAX_DESCRIBED_BYTES;
    };
    if (table == 0 || count == 0) {
        // No section headers (stripped by some tools): the loadable
        // segments are all there is to go by, the ELF and program headers
        // included where the first one holds them, as objcopy takes them.
        for (const LoadSegment& segment : segments) {
            if (segment.fileSize == 0) {
                continue; // only memory to clear at start-up, nothing to flash
            }
            if (tooMuch(segment.fileSize)) {
                return TooMuchData();
            }
            const auto begin = file.begin() + static_cast<std::ptrdiff_t>(segment.offset);
            runs.push_back({segment.physical,
                            {begin, begin + static_cast<std::ptrdiff_t>(segment.fileSize)},
                            "segment " + std::to_string(segment.index)});
        }
        return runs;
    }
    const auto header = [&](std::uint64_t i) { return table + i * entrySize; };
    if (count > MAX_SECTIONS) {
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
    if (names == SHN_XINDEX) {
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
        if ((flags & SHF_ALLOC) == 0 || type == SHT_NULL || type == SHT_NOBITS || size == 0) {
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

std::variant<LaidOutImage, FormatError> LayOut(const std::vector<AddressedBytes>& runs,
                                               std::optional<std::uint64_t> base, std::uint8_t fill,
                                               std::size_t maxSize) {
    const std::vector<const AddressedBytes*> sorted = ByAddress(runs);
    LaidOutImage image{base.value_or(sorted.empty() ? 0 : sorted.front()->address), {}};
    if (sorted.empty()) {
        return image;
    }
    if (sorted.front()->address < image.base) {
        return Malformed(sorted.front()->where + ": data at " + Hex(sorted.front()->address) +
                         " lies below the base " + Hex(image.base));
    }
    std::uint64_t end = image.base;
    const AddressedBytes* last = sorted.front();
    for (const AddressedBytes* run : sorted) {
        if (run->address > UINT64_MAX - run->bytes.size()) {
            return Malformed(run->where + ": data at " + Hex(run->address) +
                             " runs past the end of the address space");
        }
        if (run->address + run->bytes.size() > end) {
            end = run->address + run->bytes.size();
            last = run;
        }
    }
    if (end - image.base > maxSize) {
        // Both ends named: most often one of them is data placed where it
        // runs instead of where it is stored (.data without AT> FLASH).
        return FormatError{FormatError::Kind::TooLong,
                           "the image runs from " + Hex(image.base) + " (" + sorted.front()->where +
                               ") to " + Hex(end - 1) + " (" + last->where +
                               "): " + std::to_string(end - image.base) + " bytes, more than " +
                               std::to_string(maxSize)};
    }
    image.bytes.assign(static_cast<std::size_t>(end - image.base), fill);
    std::vector<const AddressedBytes*> owner(image.bytes.size(), nullptr);
    for (const AddressedBytes* run : sorted) {
        const std::size_t at = static_cast<std::size_t>(run->address - image.base);
        for (std::size_t k = 0; k < run->bytes.size(); ++k) {
            if (owner[at + k] != nullptr && image.bytes[at + k] != run->bytes[k]) {
                return Malformed(run->where + " overlaps " + owner[at + k]->where + " at " +
                                 Hex(run->address + k) + " with different data");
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
