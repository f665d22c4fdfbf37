// SPDX-License-Identifier: MIT
#include "session/ThisMachine.h"

#include "base/windows/Win32.h"

#include <string_view>
#include <windows.h>

namespace corvale {

// Asks Win32 for the machine's name, turned from UTF-16 into UTF-8, and about its processes.
std::string HostName() {
    wchar_t name[256] = {};
    DWORD length = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
        return {};
    }
    return win32::Utf8(std::wstring_view(name, length));
}

long ThisProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

bool ProcessRunning(long id) {
    if (id <= 0) {
        return true;
    }
    // The limited query right is enough to read an exit code, and is granted where fuller rights
    // may be refused.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // No such process, or one this user may not look at.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    // When the exit code cannot be read, the process counts as running.
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

} // namespace corvale
