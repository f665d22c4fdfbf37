// SPDX-License-Identifier: MIT
#include "base/windows/Win32.h"

namespace corvale::win32 {

// Both conversions call the system twice: once without a buffer to learn the length, then again to
// fill a string of that size.
std::wstring Utf16(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int length = static_cast<int>(utf8.size());
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        // Strict only for UTF-8: a lone byte E9 then gives size 0 and the loop goes on to the ANSI
        // code page, instead of accepting a replacement character.
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size = MultiByteToWideChar(codePage, flags, utf8.data(), length, nullptr, 0);
        if (size > 0) {
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(codePage, flags, utf8.data(), length, wide.data(), size);
            return wide;
        }
    }
    return {};
}

std::string Utf8(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int length = static_cast<int>(utf16.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    // The explicit input length means no terminator is counted; failure leaves an empty string.
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

} // namespace corvale::win32
