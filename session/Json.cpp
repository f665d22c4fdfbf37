// SPDX-License-Identifier: MIT
#include "session/Json.h"

namespace corvale {

// Dumps either JSON type on one line (indent -1), with a handler without which invalid UTF-8 would
// throw.
std::string JsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace corvale
