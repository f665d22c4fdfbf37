// SPDX-License-Identifier: MIT
#include "device/linux/UeventMonitor.h"

#include <algorithm>
#include <cerrno>
#include <linux/netlink.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace corvale::hidraw {

namespace {

// The netlink groups of device events: the kernel's, and udev's own.
constexpr unsigned kKernelEvents = 1;
constexpr unsigned kUdevEvents = 2;

// F_OK asks only whether the path exists, not whether this process may use it.
bool UdevRuns() {
    return ::access("/run/udev/control", F_OK) == 0;
}

} // namespace

bool IsHidrawEvent(std::span<const char> message) {
    constexpr std::string_view key = "SUBSYSTEM=hidraw";
    // Fields are separated by NUL bytes; the key must start a field and
    // end one.
    for (auto at = message.begin();; ++at) {
        at = std::search(at, message.end(), key.begin(), key.end());
        if (at == message.end()) {
            return false;
        }
        const auto after = at + static_cast<std::ptrdiff_t>(key.size());
        // In "ACTION=add", NUL, "SUBSYSTEM=hidraw" the key is found at 11, right after the NUL,
        // and ends the message: a match. "SUBSYSTEM=hidraw2" fails the second test, and the search
        // resumes one character further on.
        if ((at == message.begin() || *(at - 1) == '\0') &&
            (after == message.end() || *after == '\0')) {
            return true;
        }
    }
}

std::unique_ptr<HidChangeMonitor> UeventMonitor::Open() {
    UniqueFd socket{
        ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT)};
    if (!socket) {
        return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Chosen once, when the monitor opens: udev starting later does not move it to the other
    // group.
    address.nl_groups = UdevRuns() ? kUdevEvents : kKernelEvents;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<HidChangeMonitor>(new UeventMonitor(std::move(socket)));
}

// Empties the queue rather than stopping at the first match, so a burst of events wakes the
// watcher once. The usual way out is recv() failing because nothing is left.
bool UeventMonitor::Drain() {
    bool changed = false;
    char message[8192];
    for (;;) {
        const ssize_t length = ::recv(socket_.get(), message, sizeof message, MSG_DONTWAIT);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0) {
            // ENOBUFS: events were dropped, so anything may have changed.
            return changed || errno == ENOBUFS;
        }
        if (IsHidrawEvent({message, static_cast<std::size_t>(length)})) {
            changed = true;
        }
    }
}

bool UeventMonitor::WaitForChange(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounded up: with 0.4 ms left, rounding down would give poll() a zero timeout and spin
        // until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waiting{socket_.get(), POLLIN, 0};
        // A deadline already passed is clamped to 0, since poll() takes a negative timeout as no
        // limit.
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        // Events of other subsystems are read and dropped here, and the wait goes on for the time
        // left.
        if (ready > 0 && Drain()) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return true; // a monitor that cannot wait must not hide a change
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

} // namespace corvale::hidraw
