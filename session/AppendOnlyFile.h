// SPDX-License-Identifier: MIT
// A file that records are only ever added to, each made durable before the
// next: the production log's storage. Several corvale-flash processes may
// append to one file (a line that runs one per board); each holds the
// file's lock while it looks at the end and appends, so no record is
// written into another's half.
#pragma once

#include "base/Expected.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvale {

class AppendOnlyFile {
public:
    // Opens `path` for reading and appending, creating it if need be (and
    // then making its name durable too). The error is the system's words.
    static Expected<std::unique_ptr<AppendOnlyFile>, std::string> Open(const std::string& path);
    virtual ~AppendOnlyFile() = default;

    // Held while the end of the file is looked at and added to; other
    // processes' appends wait for it.
    class Lock {
    public:
        explicit Lock(AppendOnlyFile& file) : file_(file) { file_.LockAll(); }
        ~Lock() { file_.UnlockAll(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        AppendOnlyFile& file_;
    };

    virtual Expected<std::uint64_t, std::string> Size() = 0;
    // Up to `length` bytes from `offset`.
    virtual Expected<std::string, std::string> ReadAt(std::uint64_t offset, std::size_t length) = 0;
    // Cuts the file to `size` bytes, durably.
    virtual Expected<void, std::string> Truncate(std::uint64_t size) = 0;
    // Adds `bytes` at the end in one write, then waits until they are on the
    // disk (fsync, FlushFileBuffers): after a power cut they are whole or,
    // at worst, the torn last line the reader skips.
    virtual Expected<void, std::string> AppendDurably(std::string_view bytes) = 0;

private:
    virtual void LockAll() = 0;
    virtual void UnlockAll() = 0;
};

} // namespace corvale
