// SPDX-License-Identifier: MIT
// What every front end logs for the pages a device accepted, spelled out
// here rather than made with the program's own PageWrittenLine, so that a
// test sees a change of the words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvale::test {

// "Page written: 0/N" up to "Page written: (accepted-1)/N".
inline std::vector<std::string> PageLines(std::uint32_t accepted, std::uint32_t total) {
    std::vector<std::string> lines;
    for (std::uint32_t page = 0; page < accepted; ++page) {
        lines.push_back("Page written: " + std::to_string(page) + "/" + std::to_string(total));
    }
    return lines;
}

} // namespace corvale::test
