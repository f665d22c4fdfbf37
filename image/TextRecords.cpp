// SPDX-License-Identifier: MIT
// Intel HEX and Motorola S-records: text files of records, read strictly
// (see Formats.h).
#include "image/FormatSupport.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace corvale {

using namespace formats;

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;

// The text of a HEX or S-record file without what editors and old systems
// add around it: a UTF-8 byte-order mark before, DOS end-of-file marks
// (Ctrl-Z) after.
std::string_view TextBody(std::span<const std::uint8_t> file) {
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    while (!text.empty() && static_cast<std::uint8_t>(text.back()) == kCtrlZ) {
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
Expected<std::vector<std::uint8_t>, RecordProblem> RecordBytes(std::string_view digits,
                                                               const char* kind) {
    if (std::optional<std::vector<std::uint8_t>> bytes = HexBytes(digits)) {
        return std::move(*bytes);
    }
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; })) {
        return Unexpected{RecordProblem{"the record stops in the middle of a byte", true}};
    }
    return Unexpected{RecordProblem{std::string("not ") + kind + " (bad hexadecimal digits)"}};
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

Expected<HexRecord, RecordProblem> DecodeHexRecord(std::string_view line) {
    if (line.front() != ':') {
        return Unexpected{RecordProblem{"not an Intel HEX record (it does not start with ':')"}};
    }
    auto bytes = RecordBytes(line.substr(1), "an Intel HEX record");
    if (!bytes) {
        return Unexpected{bytes.error()};
    }
    const std::vector<std::uint8_t>& r = *bytes;
    if (r.size() < 5) {
        return Unexpected{
            RecordProblem{"the record is too short: " + std::to_string(r.size()) +
                              " bytes, where a record has at least 5 (count, address, type, "
                              "checksum)",
                          true}};
    }
    if (r.size() != static_cast<std::size_t>(r[0]) + 5) {
        const std::size_t says = r.empty() ? 0 : r[0];
        const std::size_t holds = r.size() < 5 ? 0 : r.size() - 5;
        return Unexpected{RecordProblem{"the record says " + std::to_string(says) +
                                            " data bytes but holds " + std::to_string(holds),
                                        r.size() < 5 || holds < says}};
    }
    const auto expected = static_cast<std::uint8_t>(0x100 - Sum(std::span(r).first(r.size() - 1)));
    if (r.back() != expected) {
        return Unexpected{BadChecksum(r.back(), expected)};
    }
    return HexRecord{r[3], static_cast<std::uint16_t>(BigEndian(std::span(r).subspan(1, 2))),
                     std::vector<std::uint8_t>(r.begin() + 4, r.end() - 1)};
}

struct SRecordLine {
    char type;
    std::uint64_t address;
    std::vector<std::uint8_t> data;
};

Expected<SRecordLine, RecordProblem> DecodeSRecord(std::string_view line) {
    if (line.size() < 2 || line.front() != 'S') {
        return Unexpected{RecordProblem{"not an S-record (it does not start with 'S')"}};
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
        return Unexpected{RecordProblem{"unknown record type S" + std::string(1, type)}};
    }
    auto bytes = RecordBytes(line.substr(2), "an S-record");
    if (!bytes) {
        return Unexpected{bytes.error()};
    }
    const std::vector<std::uint8_t>& r = *bytes;
    if (r.empty()) {
        return Unexpected{RecordProblem{"the record stops after its type", true}};
    }
    if (r.size() != static_cast<std::size_t>(r[0]) + 1) {
        return Unexpected{RecordProblem{"the record says " + std::to_string(r[0]) +
                                            " bytes but holds " + std::to_string(r.size() - 1),
                                        r.size() - 1 < r[0]}};
    }
    const auto expected = static_cast<std::uint8_t>(~Sum(std::span(r).first(r.size() - 1)));
    if (r.back() != expected) {
        return Unexpected{BadChecksum(r.back(), expected)};
    }
    if (r.size() < addressBytes + 2) {
        return Unexpected{RecordProblem{"the record is too short for its address"}};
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
        if (!line.empty() && decode(line).has_value()) {
            return true;
        }
    }
    return false;
}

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
        if (!decoded) {
            const RecordProblem* problem = &decoded.error();
            const bool cut = problem->shortRecord && number == last && body.back() != '\n' &&
                             body.back() != '\r';
            return cut ? CutShort(Line(number) + ": " + problem->what +
                                  " (the file may be cut short)")
                       : Malformed(Line(number) + ": " + problem->what);
        }
        closing = Closing::No;
        if (const Expected<void, FormatError> taken = take(*decoded, number, runs, closing);
            !taken) {
            return Unexpected{taken.error()};
        }
        endLine = closing == Closing::Ends ? number : 0;
        if (!runs.empty() && runs.back().line == number) {
            dataBytes += runs.back().bytes.size();
            if (dataBytes > kMaxDescribedBytes) {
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
Expected<void, FormatError> PastAddressRange(std::uint64_t address, std::size_t size, unsigned bits,
                                             std::size_t line) {
    const std::uint64_t limit = std::uint64_t{1} << bits;
    if (size > 0 && (address >= limit || size > limit - address)) {
        return Malformed(Line(line) + ": data at " + HexAddress(address) + " runs past " +
                         HexAddress(limit - 1) + ", the highest " + std::to_string(bits) +
                         "-bit address");
    }
    return {};
}

} // namespace

Parsed ParseIntelHex(std::span<const std::uint8_t> file) {
    std::uint64_t upper = 0; // from record types 02 and 04
    // The last address record was a type 02, or there was none yet: a file
    // of 16-bit addresses (I8HEX) wraps as a segment does.
    bool segmented = true;
    return ReadRecords(
        file, "Intel HEX records", {"end-of-file record", ""}, DecodeHexRecord,
        [&upper, &segmented](const HexRecord& record, std::size_t line,
                             std::vector<AddressedBytes>& runs,
                             Closing& closing) -> Expected<void, FormatError> {
            switch (record.type) {
            case 0x00:
                // Within a segment the offset wraps at 64 KiB, in a linear
                // address it carries on: tools disagree on which a record
                // past the end means, and either guess may be the wrong one.
                if (segmented && record.offset + record.data.size() > 0x10000) {
                    return Malformed(Line(line) + ": data at offset " + Hex(record.offset) +
                                     " runs past the end of its 64 KiB segment (" +
                                     Hex(upper >> 4) + ")");
                }
                if (auto fits =
                        PastAddressRange(upper + record.offset, record.data.size(), 32, line);
                    !fits) {
                    return fits;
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
                segmented = record.type == 0x02;
                break;
            case 0x03:
            case 0x05:
                break; // start addresses: where the program begins, not what is sent
            default:
                return Malformed(Line(line) + ": unknown record type " + Hex(record.type));
            }
            return {};
        });
}

Parsed ParseSRecord(std::span<const std::uint8_t> file) {
    std::uint64_t dataRecords = 0;
    return ReadRecords(
        file, "S-records",
        {"termination record", " (S7, S8 or S9) or closing count record (S5, S6)"}, DecodeSRecord,
        [&dataRecords](const SRecordLine& record, std::size_t line,
                       std::vector<AddressedBytes>& runs,
                       Closing& closing) -> Expected<void, FormatError> {
            switch (record.type) {
            case '1':
            case '2':
            case '3':
                // S1, S2, S3: 16-, 24-, 32-bit addresses.
                if (auto fits =
                        PastAddressRange(record.address, record.data.size(),
                                         static_cast<unsigned>(8 * (record.type - '1' + 2)), line);
                    !fits) {
                    return fits;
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
            return {};
        });
}

namespace formats {

ImageFormat RecordFormatOf(std::span<const std::uint8_t> file) {
    const std::string_view body = TextBody(file);
    if (!IsText(body)) {
        // A record file with bytes that are no text in it (a download cut
        // short and padded with zeros, a stray binary block) starts as a
        // record file does: read as one, it is refused at its bad line
        // instead of being sent as text.
        std::string_view first;
        LineReader(body).Next(first);
        return !first.empty() && DecodeHexRecord(first).has_value() ? ImageFormat::IntelHex
               : !first.empty() && DecodeSRecord(first).has_value() ? ImageFormat::SRecord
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

} // namespace formats

} // namespace corvale
