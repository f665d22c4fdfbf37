// SPDX-License-Identifier: MIT
// What every Windows part of the tree shares: owners for kernel handles and
// LocalAlloc'd memory, and the one conversion between the UTF-8 strings the
// program keeps and the UTF-16 the wide Windows calls take.
#pragma once

#include "base/UniqueResource.h"

#include <string>
#include <string_view>
#include <windows.h>

namespace corvale::win32 {

// Handles from CreateFile (INVALID_HANDLE_VALUE on failure) and CreateEvent
// (null on failure) alike.
struct HandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle handle) noexcept {
        return handle != INVALID_HANDLE_VALUE && handle != nullptr;
    }
    static void Close(Handle handle) noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// Memory the system allocated with LocalAlloc for us (CommandLineToArgvW).
template <class T> struct LocalTraits {
    using Handle = T*;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle memory) noexcept { return memory != nullptr; }
    static void Close(Handle memory) noexcept { ::LocalFree(memory); }
};
template <class T> using UniqueLocal = UniqueResource<LocalTraits<T>>;

// A GDI object of ours (a font, a brush), deleted once. Links gdi32.
template <class T> struct GdiTraits {
    using Handle = T;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle object) noexcept { return object != nullptr; }
    static void Close(Handle object) noexcept { ::DeleteObject(object); }
};
template <class T> using UniqueGdi = UniqueResource<GdiTraits<T>>;

// UTF-8 to UTF-16. Text that is not UTF-8 (a file name typed in a console
// of another code page) is read in the ANSI code page, as the system's own
// narrow calls would read it.
std::wstring Utf16(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view utf16);

// The system's words for a GetLastError() code, without the final period
// or line end ("Access is denied"); "error N" when it has none.
std::string SystemMessage(DWORD error);

} // namespace corvale::win32
