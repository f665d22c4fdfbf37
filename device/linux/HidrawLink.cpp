#include "device/linux/HidrawLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvale::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

enum class Readiness { Ready, TimedOut, Gone, Failed };

// Waits until `fd` is ready for `events` or the deadline passes, riding out
// signals that interrupt poll() and calling the link's wait hook between
// slices of a long wait.
Readiness WaitFor(int fd, short events, Clock::time_point deadline,
                  const DeviceLink::WaitHook& hook) {
    for (;;) {
        const auto slice = NextWaitSlice(deadline, hook);
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Readiness::Failed;
        }
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                return Readiness::TimedOut;
            }
            if (hook) {
                hook();
            }
            continue;
        }
        // Input still queued counts before a hang-up: a device may answer and
        // then vanish.
        if ((entry.revents & events) != 0) {
            return Readiness::Ready;
        }
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return Readiness::Gone;
        }
    }
}

LinkFailure FailureOf(Readiness readiness) {
    switch (readiness) {
    case Readiness::Ready:
        return LinkFailure::None;
    case Readiness::TimedOut:
        return LinkFailure::Timeout;
    case Readiness::Gone:
        return LinkFailure::Gone;
    case Readiness::Failed:
        return LinkFailure::SystemError;
    }
    return LinkFailure::SystemError;
}

LinkFailure FailureOfErrno(int error) {
    // ENODEV: hidraw's word for an unplugged device; EPIPE and ECONNRESET:
    // the same for a socket standing in for one.
    return error == ENODEV || error == EPIPE || error == ECONNRESET ? LinkFailure::Gone
                                                                    : LinkFailure::SystemError;
}

OpenFailure OpenFailureOf(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return OpenFailure::AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenFailure::NotFound;
    default:
        return OpenFailure::Other;
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

HidrawLink::~HidrawLink() {
    Close();
}

bool HidrawLink::Open(const std::string& path, OpenError& error) {
    Close();
    const int writeFd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    const int writeErrno = errno;
    if (writeFd < 0) {
        error = {OpenFailureOf(writeErrno), std::strerror(writeErrno)};
        return false;
    }
    const int readFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int readErrno = errno;
    if (readFd < 0) {
        ::close(writeFd);
        error = {OpenFailureOf(readErrno), std::strerror(readErrno)};
        return false;
    }
    Adopt(writeFd, readFd);
    error = {};
    return true;
}

void HidrawLink::Adopt(int writeFd, int readFd) {
    Close();
    if (writeFd >= 0) {
        ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    }
    writeFd_ = writeFd;
    readFd_ = readFd;
}

void HidrawLink::Close() {
    CloseFd(writeFd_);
    CloseFd(readFd_);
}

std::size_t HidrawLink::WriteReport(const Report& report) {
    if (!IsOpen()) {
        SetLastFailure(LinkFailure::NotOpen);
        return 0;
    }
    // The write descriptor does not block: a report usually goes out at once,
    // and only when it cannot does the link wait for room, within its timeout.
    const auto deadline = Clock::now() + Timeout();
    for (;;) {
        const ssize_t written = ::write(writeFd_, report.data(), report.size());
        if (written >= 0) {
            const auto count = static_cast<std::size_t>(written);
            SetLastFailure(count == kReportSize ? LinkFailure::None : LinkFailure::ShortTransfer);
            return count;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastFailure(FailureOfErrno(errno));
            return 0;
        }
        const Readiness readiness = WaitFor(writeFd_, POLLOUT, deadline, GetWaitHook());
        if (readiness != Readiness::Ready) {
            SetLastFailure(FailureOf(readiness));
            return 0;
        }
    }
}

std::size_t HidrawLink::ReadReport(Report& report) {
    if (!IsOpen()) {
        SetLastFailure(LinkFailure::NotOpen);
        return 0;
    }
    const Readiness readiness = WaitFor(readFd_, POLLIN, Clock::now() + Timeout(), GetWaitHook());
    if (readiness != Readiness::Ready) {
        SetLastFailure(FailureOf(readiness));
        return 0;
    }
    // Room for more than a report, so a longer one is seen as such rather
    // than silently cut to fit.
    std::uint8_t payload[kReportSize + 1];
    ssize_t received;
    do {
        received = ::read(readFd_, payload, sizeof payload);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        // A zero-length read on a hidraw node only happens once it is gone.
        SetLastFailure(received == 0 ? LinkFailure::Gone : FailureOfErrno(errno));
        return 0;
    }

    // hidraw gives unnumbered reports without their ID byte: restore it, so
    // a whole 64-byte answer counts as kReportSize.
    const auto size = static_cast<std::size_t>(received);
    report.fill(0);
    report[kReportIdOffset] = 0;
    std::copy_n(payload, std::min(size, kReportSize - 1), report.begin() + 1);
    if (size == kReportSize - 1) {
        SetLastFailure(LinkFailure::None);
        return kReportSize;
    }
    // A report of any other size is not this device's answer. A shorter one
    // counts what came; a longer one counts nothing rather than being cut to
    // look whole.
    SetLastFailure(LinkFailure::ShortTransfer);
    return size < kReportSize - 1 ? size + 1 : 0;
}

void HidrawLink::DropQueuedAnswers() {
    if (!IsOpen()) {
        return;
    }
    // The kernel queues a bounded number of reports; the cap only guards
    // against a device that floods us faster than we can read.
    std::uint8_t discard[256];
    for (int dropped = 0; dropped < 4096; ++dropped) {
        pollfd entry{readFd_, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) {
            return;
        }
        if (::read(readFd_, discard, sizeof discard) <= 0) {
            return;
        }
    }
}

} // namespace corvale::hidraw
