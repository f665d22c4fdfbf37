// SPDX-License-Identifier: MIT
#include "base/UniqueFd.h"
#include "image/Files.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace corvale {

// File names are bytes here; UTF-8 or not, they are passed on unchanged.
std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(name);
}

UniqueFile OpenForReading(const std::string& name) {
    return UniqueFile(std::fopen(name.c_str(), "rb"));
}

UniqueFile OpenForAppending(const std::string& name) {
    return UniqueFile(std::fopen(name.c_str(), "ab"));
}

UniqueFile CreateNewFile(const std::string& name) {
    // 0666 less the umask: the finished file gets the permissions any new
    // file of the user's would.
    UniqueFd descriptor{::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (!descriptor) {
        return UniqueFile{};
    }
    UniqueFile file(::fdopen(descriptor.get(), "wb"));
    if (file) {
        descriptor.release(); // the stream closes it now
    }
    return file;
}

bool SyncToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace corvale
