// SPDX-License-Identifier: MIT
// Reads back what Explorer shows of a Windows program: the version resource's
// numbers and strings, the sizes of its icon and what its manifest asks for.
// One "key: value" a line, for the install tests to compare. With --window,
// what a window on screen shows instead (an installer's page): the text of
// the visible top-level window whose title starts with TITLE and of each
// visible window in it, "class: text".
//
//   version-probe.exe FILE.exe
//   version-probe.exe --window TITLE
//   version-probe.exe --desktop      exits 0 once Wine's desktop can take a window
#include "base/windows/Win32.h"
#include "tests/support/windows/WineDesktop.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <windows.h>

namespace {

using corvale::win32::Utf8;

// Prints what a Windows program's resources or an open window show, one "key: value" line at a
// time. For a file, wmain runs PrintVersion and goes on to PrintResources only if that succeeds;
// for a title, PrintWindow finds the window and prints its text and that of its visible children.
// The exit code is 0 on success, 1 when nothing was found or the output could not be flushed, and
// 2 for wrong usage.
void Line(const char* key, const std::string& value) {
    std::printf("%s: %s\n", key, value.c_str());
}

std::string Numbers(DWORD high, DWORD low) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                  static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                  static_cast<unsigned long>(LOWORD(low)));
    return text;
}

// False means that the version resource could not be read. One without a translation table still
// returns true, after its numbers.
bool PrintVersion(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        return false;
    }
    // The pointers that VerQueryValueW hands out below point into this buffer, so it must outlive
    // them.
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(path, 0, size, data.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
        fixed != nullptr) {
        Line("File version number", Numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
        Line("Product version number",
             Numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    }
    WORD* translation = nullptr;
    // An entry is two WORDs, language and code page, hence the 4 bytes. Only the first entry is
    // used.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 4) {
        return true;
    }
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName",
                               L"ProductVersion", L"OriginalFilename", L"LegalCopyright"}) {
        wchar_t query[128];
        // The strings lie under eight hex digits: language 0x0409 with code page 0x04B0 gives the
        // block 040904b0.
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0],
                      translation[1], key);
        wchar_t* value = nullptr;
        // A string the resource lacks gives no line at all.
        if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) &&
            value != nullptr) {
            Line(Utf8(key).c_str(), Utf8(value));
        }
    }
    return true;
}

#pragma pack(push, 2)
// Must be exactly 14 bytes, as in the resource. Default alignment would pad it to 16, and each
// entry after the first would be read from the wrong place.
struct IconDirectoryEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

void PrintResources(const wchar_t* path) {
    // Loaded as data only, so none of the program's code runs.
    HMODULE module =
        LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        Line("Resources", "cannot be loaded");
        return;
    }
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))) {
        const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        // The header is three WORDs, the third being the count, so the entries start at byte 6.
        const WORD count = *reinterpret_cast<const WORD*>(group + 4);
        const auto* entries = reinterpret_cast<const IconDirectoryEntry*>(group + 6);
        std::string sizes;
        for (WORD i = 0; i < count; ++i) {
            if (!sizes.empty()) {
                sizes.append(" ");
            }
            // A byte cannot hold 256, so the format stores that width as 0.
            sizes.append(std::to_string(entries[i].width == 0 ? 256 : entries[i].width));
        }
        Line("Icon sizes", sizes);
    }
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
        // Takes the length from the resource, as its text need not end in a zero.
        const std::string manifest(text, SizeofResource(module, found));
        std::string asks;
        // A plain text search: spacing and attribute order must match exactly. Parts not found are
        // left out of the line.
        for (const char* part : {"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0",
                                 "<dpiAware>true</dpiAware>", "level=\"asInvoker\""}) {
            if (manifest.find(part) != std::string::npos) {
                if (!asks.empty()) {
                    asks.append(", ");
                }
                asks.append(part);
            }
        }
        Line("Manifest", asks);
    }
    FreeLibrary(module);
}

} // namespace

void PrintText(HWND window) {
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    std::wstring text(1 << 16, L'\0');
    DWORD_PTR length = 0;
    // Through the window's own thread, which may be busy: bounded.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_NORMAL, 5000, &length)) {
        // A window that does not answer in time still gets its line, with empty text.
        length = 0;
    }
    // The reply counts the characters copied without the closing zero, so this cuts the buffer to
    // the text.
    text.resize(length);
    Line(Utf8(className).c_str(), Utf8(text));
}

BOOL CALLBACK PrintVisibleText(HWND child, LPARAM) {
    if (IsWindowVisible(child)) {
        PrintText(child);
    }
    return TRUE;
}

// Travels through EnumWindows as its LPARAM: start goes in, found comes out and stays null without
// a match.
struct TitleSearch {
    std::wstring start;
    HWND found = nullptr;
};

BOOL CALLBACK FindByTitle(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<TitleSearch*>(parameter);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (IsWindowVisible(window) && std::wstring(title).starts_with(search->start)) {
        search->found = window;
        // Ends the enumeration, so the first visible match wins.
        return FALSE;
    }
    return TRUE;
}

// NSIS ends its caption with a space of its own: the title is matched by
// its start.
bool PrintWindow(const wchar_t* titleStart) {
    TitleSearch search{titleStart};
    EnumWindows(FindByTitle, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return false;
    }
    PrintText(search.found);
    // Visits children of children too, so PrintVisibleText needs no recursion.
    EnumChildWindows(search.found, PrintVisibleText, 0);
    return true;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--desktop") == 0) {
        return corvale::test::CanMakeWindow() ? 0 : 1;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"--window") == 0) {
        if (!PrintWindow(argv[2])) {
            std::printf("no window \"%s\"\n", Utf8(argv[2]).c_str());
            return 1;
        }
        // A failed write to buffered output may show only here, so it decides the exit code.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 2) {
        std::fputs("usage: version-probe FILE.exe | --window TITLE\n", stderr);
        return 2;
    }
    if (!PrintVersion(argv[1])) {
        std::printf("no version information in %s\n", Utf8(argv[1]).c_str());
        return 1;
    }
    PrintResources(argv[1]);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
