// SPDX-License-Identifier: MIT
// The few things corvale-flash asks of the system it runs on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace corvale::cli {

// The program's arguments after its name, as UTF-8. On Windows they are
// read wide from the system, so that any file name arrives whole, whatever
// the ANSI code page.
std::vector<std::string> Arguments(int argc, char** argv);

// True when `stream` is an interactive terminal (worth drawing progress on).
bool IsTerminal(std::FILE* stream);

// Standard output carries bytes as they are, not text (Windows would turn
// each 0x0A into 0x0D 0x0A).
void UseBinaryStandardOutput();
// Standard input likewise, for an image piped in (`write -`).
void UseBinaryStandardInput();

// A reader that goes away (`| head`) must not kill the program in the middle
// of a transfer: writes to a closed pipe then fail like any other write.
void IgnoreBrokenPipes();

// What a user can do when the system refused them a device; empty when
// there is nothing to suggest.
std::string AccessDeniedHint();

// What the command that found no Corvale was doing, for the advice that fits.
struct NotFoundContext {
    bool listing = false;  // `list`: it already shows what is there
    bool entering = false; // `enter-bootloader`: the device runs its firmware
    bool waited = false;   // --wait ran out: waiting longer is no advice
};

// What a user can do when no Corvale device was found: plug it in, see what
// is there, wait for it (each unless the command already did), and what the
// system adds to that.
std::string NotFoundHint(const NotFoundContext& context);
// The part every system shares.
std::string PlugInHint(const NotFoundContext& context);

// Whether `path` names what standard output is (/dev/stdout, /dev/fd/1, or
// the very file or pipe it was redirected to).
bool IsStandardOutput(const std::string& path);

// The width of the terminal `stream` is, in columns; 80 for anything else.
int TerminalWidth(std::FILE* stream);

} // namespace corvale::cli
