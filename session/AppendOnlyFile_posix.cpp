// SPDX-License-Identifier: MIT
#include "base/UniqueFd.h"
#include "session/AppendOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

// Reads errno, so it has to run straight after the failed call, before another system call can
// overwrite the value.
std::string SystemError() {
    return std::strerror(errno);
}

// A file just created exists after a power cut only once its folder's
// entry is on the disk as well.
void SyncFolderOf(const std::string& path) {
    // "/var/log/x.log" gives "/var/log" and a bare "x.log" gives ".". "/x.log" needs its own case,
    // since cutting at slash 0 would leave an empty name that cannot be opened.
    const std::string::size_type slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // Best effort: a folder that cannot be opened or synced does not make Open fail.
    const UniqueFd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd) {
        (void)::fsync(fd.get());
    }
}

// Owns the descriptor. Reads name their own offset and O_APPEND places writes, so no method
// depends on a current file position.
class PosixAppendOnlyFile final : public AppendOnlyFile {
public:
    explicit PosixAppendOnlyFile(UniqueFd fd) : fd_(std::move(fd)) {}

    Expected<std::uint64_t, std::string> Size() override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) {
            return Unexpected{SystemError()};
        }
        return static_cast<std::uint64_t>(status.st_size);
    }

    Expected<std::string, std::string> ReadAt(std::uint64_t offset, std::size_t length) override {
        std::string bytes(length, '\0');
        std::size_t got = 0;
        // One pread may return less than asked, so it repeats until `length` bytes or the end of
        // the file. With 40 bytes left and 100 asked, the first call gives 40, the second 0, and
        // the result is cut to 40. An offset past the end gives an empty string, not an error.
        while (got < length) {
            const ssize_t n = ::pread(fd_.get(), bytes.data() + got, length - got,
                                      static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return Unexpected{SystemError()};
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    Expected<void, std::string> Truncate(std::uint64_t size) override {
        // The fsync runs only if the cut succeeded, so errno belongs to whichever call failed.
        if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0 || ::fsync(fd_.get()) != 0) {
            return Unexpected{SystemError()};
        }
        return {};
    }

    Expected<void, std::string> AppendDurably(std::string_view bytes) override {
        // O_APPEND puts the whole write at the end; a short write (a full
        // disk) leaves a torn line, which the next append cuts off.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write that returns 0 sets no errno, so this case needs words of its own.
                return Unexpected{n == 0 ? std::string("nothing could be written") : SystemError()};
            }
            done += static_cast<std::size_t>(n);
        }
        // Success is reported only after this sync; until then the bytes may exist only in the
        // system's cache. Empty `bytes` skip the loop but still sync.
        if (::fsync(fd_.get()) != 0) {
            return Unexpected{SystemError()};
        }
        return {};
    }

private:
    void LockAll() override {
        // flock waits while another process holds the lock, and a signal can end that wait early,
        // hence the retry on EINTR. The lock is advisory: it holds back those who also call flock,
        // not plain readers.
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    void UnlockAll() override { (void)::flock(fd_.get(), LOCK_UN); }

    UniqueFd fd_;
};

} // namespace

Expected<std::unique_ptr<AppendOnlyFile>, std::string>
AppendOnlyFile::Open(const std::string& path) {
    bool created = false;
    UniqueFd fd{::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC)};
    if (!fd && errno == ENOENT) {
        fd = UniqueFd{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
        created = static_cast<bool>(fd);
    }
    if (!fd) {
        return Unexpected{SystemError()};
    }
    struct stat status {};
    // Asks about the open descriptor rather than the path, so the checks below concern the very
    // file that will be written.
    if (::fstat(fd.get(), &status) != 0) {
        return Unexpected{SystemError()};
    }
    if (!S_ISREG(status.st_mode)) {
        return Unexpected{std::string("not a regular file")};
    }
    // The system's own files (/proc, /sys) say they are regular and empty,
    // and hold what the kernel makes of them: no place for records.
    char first = 0;
    if (status.st_size == 0 && ::pread(fd.get(), &first, 1, 0) > 0) {
        return Unexpected{std::string("not a regular file (a file of the system, such as /proc's)")};
    }
    if (created) {
        SyncFolderOf(path);
    }
    return std::unique_ptr<AppendOnlyFile>(std::make_unique<PosixAppendOnlyFile>(std::move(fd)));
}

} // namespace corvale
