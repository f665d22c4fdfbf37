// SPDX-License-Identifier: MIT
// A C-library file descriptor (open(), or _wopen() on Windows) that is
// closed once, by its owner.
#pragma once

#include "base/UniqueResource.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace corvale {

struct FdTraits {
    using Handle = int;
    static Handle Invalid() noexcept { return -1; }
    static bool IsValid(Handle fd) noexcept { return fd >= 0; }
#ifdef _WIN32
    static void Close(Handle fd) noexcept {
        ::_close(fd);
    }
#else
    static void Close(Handle fd) noexcept {
        ::close(fd);
    }
#endif
};

using UniqueFd = UniqueResource<FdTraits>;

} // namespace corvale
