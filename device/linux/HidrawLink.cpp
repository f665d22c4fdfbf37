// SPDX-License-Identifier: MIT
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
    Readiness readiness = Readiness::TimedOut;
    WaitInSlices(deadline, hook, [&](std::chrono::milliseconds slice) {
        pollfd entry{fd, events, 0};
        int ready = 0;
        do { // a signal is no slice gone by: poll again at once
            ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            readiness = Readiness::Failed;
            return true;
        }
        // Input still queued counts before a hang-up: a device may answer
        // and then vanish.
        if (ready > 0 && (entry.revents & events) != 0) {
            readiness = Readiness::Ready;
            return true;
        }
        if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            readiness = Readiness::Gone;
            return true;
        }
        return false;
    });
    return readiness;
}

// Why a wait that did not end Ready failed.
LinkFailure FailureOf(Readiness readiness) {
    switch (readiness) {
    case Readiness::Ready:
        break;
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

// The errors a USB host controller gives a transfer that did not cross:
// a board pulled out, a bad cable, a babbling device.
bool BusFailed(int error) {
    return error == EPROTO || error == EILSEQ || error == ETIME || error == ETIMEDOUT ||
           error == ESHUTDOWN || error == EIO;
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

} // namespace

LinkFailure FailureOfWrite(int error, int readFd, std::chrono::milliseconds settles,
                           const DeviceLink::WaitHook& hook) {
    const LinkFailure failure = FailureOfErrno(error);
    if (failure == LinkFailure::Gone || !BusFailed(error)) {
        return failure;
    }
    // Only a failed write waits here: a write that crosses costs nothing.
    // Nothing is asked of the node but its hang-up, which is told anyway.
    return WaitFor(readFd, 0, Clock::now() + settles, hook) == Readiness::Gone ? LinkFailure::Gone
                                                                               : failure;
}

OpenResult HidrawLink::Open(const std::string& path) {
    Close();
    UniqueFd write{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!write) {
        const int error = errno;
        return Unexpected{OpenError{OpenFailureOf(error), std::strerror(error)}};
    }
    UniqueFd read{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!read) {
        const int error = errno;
        return Unexpected{OpenError{OpenFailureOf(error), std::strerror(error)}};
    }
    Adopt(std::move(write), std::move(read));
    return {};
}

void HidrawLink::Adopt(UniqueFd write, UniqueFd read) {
    if (write) {
        ::fcntl(write.get(), F_SETFL, ::fcntl(write.get(), F_GETFL) | O_NONBLOCK);
    }
    write_ = std::move(write);
    read_ = std::move(read);
}

void HidrawLink::Close() {
    write_.reset();
    read_.reset();
}

LinkResult HidrawLink::WriteReport(const Report& report) {
    if (!IsOpen()) {
        return Unexpected{LinkFailure::NotOpen};
    }
    // The write descriptor does not block: a report usually goes out at once,
    // and only when it cannot does the link wait for room, within its timeout.
    const auto deadline = Clock::now() + Timeout();
    for (;;) {
        const ssize_t written = ::write(write_.get(), report.data(), report.size());
        if (written >= 0) {
            if (static_cast<std::size_t>(written) != kReportSize) {
                return Unexpected{LinkFailure::ShortTransfer};
            }
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            return Unexpected{FailureOfWrite(error, read_.get(), std::min(kPullSettles, Timeout()),
                                             GetWaitHook())};
        }
        const Readiness readiness = WaitFor(write_.get(), POLLOUT, deadline, GetWaitHook());
        if (readiness != Readiness::Ready) {
            return Unexpected{FailureOf(readiness)};
        }
    }
}

LinkResult HidrawLink::ReadReport(Report& report) {
    if (!IsOpen()) {
        return Unexpected{LinkFailure::NotOpen};
    }
    const Readiness readiness =
        WaitFor(read_.get(), POLLIN, Clock::now() + Timeout(), GetWaitHook());
    if (readiness != Readiness::Ready) {
        return Unexpected{FailureOf(readiness)};
    }
    // Room for more than a report, so a longer one is seen as such rather
    // than silently cut to fit.
    std::uint8_t payload[kReportSize + 1];
    ssize_t received;
    do {
        received = ::read(read_.get(), payload, sizeof payload);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        // A zero-length read on a hidraw node only happens once it is gone.
        return Unexpected{received == 0 ? LinkFailure::Gone : FailureOfErrno(errno)};
    }

    // hidraw gives unnumbered reports without their ID byte: restore it, so
    // a whole 64-byte answer is a whole report.
    const auto size = static_cast<std::size_t>(received);
    report.fill(0);
    report[kReportIdOffset] = 0;
    std::copy_n(payload, std::min(size, kReportSize - 1), report.begin() + 1);
    // A report of any other size is not this device's answer, whether
    // shorter or longer: it is never cut or padded to look whole.
    if (size != kReportSize - 1) {
        return Unexpected{LinkFailure::ShortTransfer};
    }
    return {};
}

std::size_t HidrawLink::DropQueuedAnswers() {
    if (!IsOpen()) {
        return 0;
    }
    // The kernel queues a bounded number of reports; the cap only guards
    // against a device that floods us faster than we can read.
    std::uint8_t discard[256];
    std::size_t dropped = 0;
    while (dropped < 4096) {
        pollfd entry{read_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) {
            break;
        }
        if (::read(read_.get(), discard, sizeof discard) <= 0) {
            break;
        }
        ++dropped;
    }
    return dropped;
}

} // namespace corvale::hidraw
