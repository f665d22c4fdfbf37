// SPDX-License-Identifier: MIT
#include "base/Text.h"

#include <algorithm>

namespace corvale {

// Folding works byte by byte, and the search folds both of its arguments the same way before
// comparing.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// An empty `part` is found in any text, at position 0.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

} // namespace corvale
