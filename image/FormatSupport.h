// SPDX-License-Identifier: MIT
// What the parsers of image/ share: how they name addresses and lines, and
// the errors they give. Not part of the library's interface.
#pragma once

#include "image/Formats.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

namespace corvale::formats {

inline std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

inline std::string Line(std::size_t number) {
    return "line " + std::to_string(number);
}

inline Unexpected<FormatError> Malformed(std::string message) {
    return Unexpected{FormatError{FormatError::Kind::Malformed, std::move(message)}};
}

inline Unexpected<FormatError> CutShort(std::string message) {
    return Unexpected{FormatError{FormatError::Kind::CutShort, std::move(message)}};
}

// No image holds more than kMaxImageSize bytes; a file that describes far
// more data (copies of one segment, endless records) is refused before it
// can take the machine's memory.
inline constexpr std::uint64_t kMaxDescribedBytes = 1024 * 1024;

inline Unexpected<FormatError> TooMuchData() {
    return Unexpected{FormatError{FormatError::Kind::TooLong,
                                  "the file describes more than " +
                                      std::to_string(kMaxDescribedBytes) +
                                      " bytes of data, far more than any image holds"}};
}

// A record file's format by its content (see DetectFormat): IntelHex,
// SRecord or Raw.
ImageFormat RecordFormatOf(std::span<const std::uint8_t> file);

} // namespace corvale::formats
