// SPDX-License-Identifier: MIT
// Exit codes of corvale-flash, from BSD's sysexits so that scripts on a
// production line can tell a bad file from a bad device.
#pragma once

#include "image/FirmwareImage.h"
#include "protocol/FirmwareTransfer.h"
#include "session/BoardSession.h"

namespace corvale::cli {

enum ExitCode : int {
    EXIT_DONE = 0,
    EXIT_USAGE = 64,         // EX_USAGE: bad command line
    EXIT_DATA = 65,          // EX_DATAERR: image empty, too long, length unknown, malformed
    EXIT_NO_INPUT = 66,      // EX_NOINPUT: image cannot be opened or read
    EXIT_UNAVAILABLE = 69,   // EX_UNAVAILABLE: device not found
    EXIT_SOFTWARE = 70,      // EX_SOFTWARE: an internal error, never expected
    EXIT_OS_ERROR = 71,      // EX_OSERR: the system could not list its HID devices
    EXIT_CANT_CREATE = 73,   // EX_CANTCREAT: the production log cannot be opened for appending
    EXIT_IO = 74,            // EX_IOERR: exchange failed, end of transfer not written, or
                             // our own output could not be written
    EXIT_PROTOCOL = 76,      // EX_PROTOCOL: the device refused a page
    EXIT_NO_PERMISSION = 77, // EX_NOPERM: device found but cannot be opened
    EXIT_INTERRUPTED = 130,  // SIGINT during a transfer (143 for SIGTERM)
};

// The exit codes as --help lists them.
struct ExitCodeMeaning {
    const char* codes; // "130"
    const char* meaning;
};
inline constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {"0", "done"},
    {"64", "bad command line"},
    {"65", "image empty, text that is no firmware, or too long, its length cannot be determined, "
           "or its HEX, S-record or ELF file is malformed or cut short (the line, section or "
           "segment is named)"},
    {"66", "image file cannot be opened or read"},
    {"69", "device not found"},
    {"71", "the system could not list its HID devices"},
    {"73", "the production log (--log) cannot be opened for appending, or is no such log; "
           "nothing was done"},
    {"74", "exchange failed: short write or read, no answer in time, device gone, or end of "
           "transfer not written; or the output or the production log could not be written "
           "(closed pipe, full disk), after the device was done with"},
    {"76", "a page was refused by the device"},
    {"77", "device found but cannot be opened (see the reason on stderr)"},
    {"130", "interrupted by Ctrl-C (SIGINT) between two pages; 143 by SIGTERM"},
};
inline constexpr const char* kExitCodesWithAll =
    "With --all, 0 only if every device succeeded, else the first failure's code.";

ExitCode ExitCodeFor(const TransferResult& result);
// EXIT_INTERRUPTED for any stop: the signal's own code is the caller's.
ExitCode ExitCodeFor(const BoardVerdict& verdict);
ExitCode ExitCodeFor(ImageErrorKind kind);

} // namespace corvale::cli
