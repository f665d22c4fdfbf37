// SPDX-License-Identifier: MIT
#include "base/UniqueFd.h"
#include "base/windows/Win32.h"
#include "image/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace corvale {

namespace {

// The narrow C and std::filesystem calls of MinGW cannot name a file outside
// the ANSI code page, so names travel as UTF-8 and are opened wide.
std::wstring Widened(const std::string& name) {
    return win32::Utf16(name);
}

} // namespace

std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(Widened(name));
}

UniqueFile OpenForReading(const std::string& name) {
    return UniqueFile(_wfopen(Widened(name).c_str(), L"rb"));
}

UniqueFile OpenForAppending(const std::string& name) {
    return UniqueFile(_wfopen(Widened(name).c_str(), L"ab"));
}

UniqueFile CreateNewFile(const std::string& name) {
    UniqueFd descriptor{_wopen(Widened(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                               _S_IREAD | _S_IWRITE)};
    if (!descriptor) {
        return UniqueFile{};
    }
    UniqueFile file(_fdopen(descriptor.get(), "wb"));
    if (file) {
        descriptor.release(); // the stream closes it now
    }
    return file;
}

bool SyncToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

// rename() on Windows refuses to replace an existing file; MoveFileEx does
// it in one step on the same volume.
bool RenameReplacing(const std::string& from, const std::string& to) {
    if (MoveFileExW(Widened(from).c_str(), Widened(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
    case ERROR_SHARING_VIOLATION: // another program has it open
        errno = EBUSY;
        break;
    default:
        errno = EIO;
        break;
    }
    return false;
}

} // namespace corvale
