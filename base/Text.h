// SPDX-License-Identifier: MIT
// Text helpers every layer shares: ASCII case folding for the names systems
// compare without regard to case (hardware IDs, file extensions).
#pragma once

#include <string>
#include <string_view>

namespace corvale {

// `text` with A-Z as a-z; every other byte (UTF-8 included) as it stands,
// whatever the C locale says.
std::string AsciiLower(std::string_view text);

bool ContainsIgnoringCase(std::string_view text, std::string_view part);

} // namespace corvale
