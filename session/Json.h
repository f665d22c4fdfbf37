// SPDX-License-Identifier: MIT
// The one way the tools write JSON: corvale-flash's --json events, the
// production records, the page engine's answers and events. One object a
// line, keys as they were built (single words, or joined with _), and any
// text that is no UTF-8 (a file name, a system's words) replaced rather
// than refused, so that no event is lost to the bytes it carries.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvale {

std::string JsonText(const nlohmann::json& value);
std::string JsonText(const nlohmann::ordered_json& value);

} // namespace corvale
