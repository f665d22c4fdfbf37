// SPDX-License-Identifier: MIT
#include "base/windows/Win32.h"

namespace corvale::win32 {

// Fetches the system's text for an error code, trims its end and falls back to the number.
std::string SystemMessage(DWORD error) {
    char text[512] = {};
    // Inserts such as %1 stay as they are, since no arguments are passed. Failure gives length 0,
    // hence "error 5" for 5.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

} // namespace corvale::win32
