// SPDX-License-Identifier: MIT
#include "session/ThisMachine.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace corvale {

// Asks the POSIX system about this machine and its processes, with an empty name when the name
// query fails.
std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

long ThisProcessId() {
    return static_cast<long>(::getpid());
}

bool ProcessRunning(long id) {
    // kill takes 0 and negative ids as process groups, not one process.
    if (id <= 0) {
        return true;
    }
    // EPERM: there, and someone else's.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

} // namespace corvale
