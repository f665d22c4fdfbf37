#pragma once

#include <cstdio>

namespace corvale::cli {

// True when `stream` is an interactive terminal (worth drawing progress on).
bool IsTerminal(std::FILE* stream);

} // namespace corvale::cli
