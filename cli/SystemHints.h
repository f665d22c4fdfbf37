// The few things corvale-flash asks of the system it runs on.
#pragma once

#include <cstdio>
#include <string>

namespace corvale::cli {

// True when `stream` is an interactive terminal (worth drawing progress on).
bool IsTerminal(std::FILE* stream);

// A reader that goes away (`| head`) must not kill the program in the middle
// of a transfer: writes to a closed pipe then fail like any other write.
void IgnoreBrokenPipes();

// What a user can do when the system refused them a device; empty when
// there is nothing to suggest.
std::string AccessDeniedHint();

} // namespace corvale::cli
