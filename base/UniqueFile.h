// SPDX-License-Identifier: MIT
// A C stream that is closed once, by its owner. Where a close can fail and
// that failure matters (a file being written), Close() tells it.
#pragma once

#include "base/UniqueResource.h"

#include <cstdio>

namespace corvale {

struct FileTraits {
    using Handle = std::FILE*;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle file) noexcept { return file != nullptr; }
    static void Close(Handle file) noexcept { std::fclose(file); }
};

using UniqueFile = UniqueResource<FileTraits>;

// Closes `file` now; false when the close failed (buffered data not written).
inline bool Close(UniqueFile& file) {
    return std::fclose(file.release()) == 0;
}

} // namespace corvale
