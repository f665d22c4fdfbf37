// SPDX-License-Identifier: MIT
// Reads the Corvale bootloader window from outside, as a test must after
// driving it with real input: the log's text, and where a button stands on
// the screen (for a real mouse click).
//
//   window-probe.exe log             prints Memo1's text
//   window-probe.exe where CAPTION   prints "X Y", the centre of that button
//   window-probe.exe close           asks the window to close, as its close box does
//   window-probe.exe desktop         exits 0 when a window can be made: Wine's
//                                    desktop is up (needs no Corvale window)
// Exits 1 when the window (or the button) is not there.
#include "base/windows/Win32.h"
#include "tests/support/windows/WineDesktop.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

struct Search {
    const wchar_t* className;
    std::wstring caption; // empty: any
    HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND child, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    wchar_t caption[256] = {};
    GetWindowTextW(child, caption, 256);
    if (lstrcmpiW(className, search->className) == 0 &&
        (search->caption.empty() || search->caption == caption)) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

HWND Child(HWND form, const wchar_t* className, const std::wstring& caption) {
    Search search{className, caption};
    EnumChildWindows(form, Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"desktop") {
        return corvale::test::CanMakeWindow() ? 0 : 1;
    }
    const HWND form = FindWindowW(L"TForm1", L"Corvale bootloader");
    if (form == nullptr || argc < 2) {
        return 1;
    }
    const std::wstring what = argv[1];
    if (what == L"log") {
        const HWND memo = Child(form, L"Edit", L"");
        if (memo == nullptr) {
            return 1;
        }
        std::wstring text(1 << 20, L'\0');
        DWORD_PTR length = 0;
        if (!SendMessageTimeoutW(memo, WM_GETTEXT, text.size(),
                                 reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000,
                                 &length)) {
            return 1;
        }
        text.resize(length);
        const std::string utf8 = corvale::win32::Utf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
        return 0;
    }
    if (what == L"close") {
        return PostMessageW(form, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (what == L"where" && argc > 2) {
        const HWND button = Child(form, L"Button", argv[2]);
        RECT rect;
        if (button == nullptr || !GetWindowRect(button, &rect)) {
            return 1;
        }
        std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        return 0;
    }
    return 1;
}
