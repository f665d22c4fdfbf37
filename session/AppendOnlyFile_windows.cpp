// SPDX-License-Identifier: MIT
#include "base/windows/Win32.h"
#include "session/AppendOnlyFile.h"

#include <windows.h>

namespace corvale {

namespace {

// Call it first in a failure branch: a later Windows call on this thread may replace the last
// error.
std::string SystemError() {
    return win32::SystemMessage(GetLastError());
}

// Windows locks are mandatory: a lock on the records themselves would keep
// readers out, so the writers agree on one byte far past any log's end.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Owns the handle. It is opened without FILE_FLAG_OVERLAPPED, so the OVERLAPPED structures below
// only carry positions, and each read or write returns once it is finished.
class WindowsAppendOnlyFile final : public AppendOnlyFile {
public:
    explicit WindowsAppendOnlyFile(win32::UniqueHandle handle) : handle_(std::move(handle)) {}

    Expected<std::uint64_t, std::string> Size() override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_.get(), &size)) {
            return Unexpected{SystemError()};
        }
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    Expected<std::string, std::string> ReadAt(std::uint64_t offset, std::size_t length) override {
        std::string bytes(length, '\0');
        OVERLAPPED at{};
        // The 64-bit offset travels as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
        // 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        // Given an OVERLAPPED, a read that starts at or past the end fails with ERROR_HANDLE_EOF.
        // That counts as success here: `got` is 0 and the result is an empty string.
        if (!ReadFile(handle_.get(), bytes.data(), static_cast<DWORD>(length), &got, &at) &&
            GetLastError() != ERROR_HANDLE_EOF) {
            return Unexpected{SystemError()};
        }
        bytes.resize(got);
        return bytes;
    }

    Expected<void, std::string> Truncate(std::uint64_t size) override {
        // Sets the end directly, without first moving the file pointer as SetEndOfFile would
        // require. The flush follows only if the cut succeeded.
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof end) ||
            !FlushFileBuffers(handle_.get())) {
            return Unexpected{SystemError()};
        }
        return {};
    }

    Expected<void, std::string> AppendDurably(std::string_view bytes) override {
        // Offset 0xFFFFFFFF:0xFFFFFFFF writes at the end of the file.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        if (!WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       &atEnd)) {
            return Unexpected{SystemError()};
        }
        // WriteFile has succeeded here, so the last error would say nothing about the shortfall.
        // The rest is not retried, and the part already written stays in the file.
        if (written != bytes.size()) {
            return Unexpected{std::string("only part of the record could be written")};
        }
        if (!FlushFileBuffers(handle_.get())) {
            return Unexpected{SystemError()};
        }
        return {};
    }

private:
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits until the other holder lets go. Locking a byte
    // beyond the end is allowed and does not make the file grow. UnlockAll must name exactly the
    // same byte and length, or the lock stays held.
    void LockAll() override {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        (void)LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    }
    void UnlockAll() override {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        (void)UnlockFileEx(handle_.get(), 0, 1, 0, &at);
    }

    win32::UniqueHandle handle_;
};

} // namespace

Expected<std::unique_ptr<AppendOnlyFile>, std::string>
AppendOnlyFile::Open(const std::string& path) {
    // OPEN_ALWAYS opens an existing file untouched or creates a missing one. Sharing read and
    // write lets other processes log to the same file; delete is not shared, so the file cannot be
    // removed or renamed while it is open.
    win32::UniqueHandle handle{CreateFileW(win32::Utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!handle) {
        return Unexpected{SystemError()};
    }
    // Names such as NUL or a pipe open successfully too, but cannot keep records.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return Unexpected{std::string("not a regular file")};
    }
    return std::unique_ptr<AppendOnlyFile>(
        std::make_unique<WindowsAppendOnlyFile>(std::move(handle)));
}

} // namespace corvale
