#include "image/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace corvale {

namespace {

// The narrow C and std::filesystem calls of MinGW cannot name a file outside
// the ANSI code page, so names travel as UTF-8 and are opened wide. A name
// that is not UTF-8 is taken as ANSI, as the system's narrow calls would.
std::wstring Widened(const std::string& name) {
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size = MultiByteToWideChar(codePage, flags, name.data(),
                                             static_cast<int>(name.size()), nullptr, 0);
        if (size > 0) {
            std::wstring wide(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(codePage, flags, name.data(), static_cast<int>(name.size()),
                                wide.data(), size);
            return wide;
        }
    }
    return {};
}

} // namespace

std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(Widened(name));
}

FileHandle OpenForReading(const std::string& name) {
    return FileHandle(_wfopen(Widened(name).c_str(), L"rb"));
}

FileHandle OpenForAppending(const std::string& name) {
    return FileHandle(_wfopen(Widened(name).c_str(), L"ab"));
}

FileHandle CreateNewFile(const std::string& name) {
    const int descriptor = _wopen(Widened(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                  _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        return nullptr;
    }
    FileHandle file(_fdopen(descriptor, "wb"));
    if (!file) {
        _close(descriptor);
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
