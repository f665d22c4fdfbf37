// The parsed command line of corvale-flash.
#pragma once

#include <chrono>
#include <string>

namespace corvale::cli {

enum class Command { Write, EnterBootloader };

struct Options {
    Command command = Command::Write;
    std::string file;
    std::chrono::milliseconds timeout{5000};
    bool simulate = false;
    bool quiet = false;
};

} // namespace corvale::cli
