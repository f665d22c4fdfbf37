// SPDX-License-Identifier: MIT
#include "base/windows/Win32.h"
#include "cli/SystemHints.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h> // after windows.h, which it needs
// clang-format on

namespace corvale::cli {

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    const win32::UniqueLocal<wchar_t*> wide{CommandLineToArgvW(GetCommandLineW(), &count)};
    if (!wide) {
        return {argv + 1, argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::Utf8(wide.get()[i]));
    }
    return arguments;
}

bool IsTerminal(std::FILE* stream) {
    // _isatty is true of any character device, NUL included; only a console
    // has a console mode.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void UseBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

void UseBinaryStandardInput() {
    _setmode(_fileno(stdin), _O_BINARY);
}

void IgnoreBrokenPipes() {
    // A closed pipe fails the write here; no signal is sent.
}

std::string AccessDeniedHint() {
    // Windows grants HID access to every user; a refusal means another
    // program holds the device exclusively.
    return "Close any other program that uses the device, then try again.";
}

std::string NotFoundHint(const NotFoundContext& context) {
    return PlugInHint(context);
}

bool IsStandardOutput(const std::string& path) {
    // Windows has no name for a process's standard output but CON, which
    // is the console and never a file the events could share.
    return path == "CON" || path == "CONOUT$";
}

int TerminalWidth(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info) != 0) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

} // namespace corvale::cli
