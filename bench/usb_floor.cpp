// SPDX-License-Identifier: MIT
// The floor of a write over a real bus: PAGES bare round trips on a hidraw
// node (a page's report written, its answer awaited with poll and read),
// nothing weighed, nothing drawn. A tool's time a page over this is what
// the tool itself costs on that bus.
//
//   corvale-usb-floor /dev/hidrawN PAGES
//
// Prints "floor_us_per_page: X" (and 1 on a failure: no answer within 10 s,
// a short write or read).
#include "base/UniqueFd.h"
#include "protocol/Report.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvale-usb-floor /dev/hidrawN PAGES\n");
        return 2;
    }
    const corvale::UniqueFd node{::open(argv[1], O_RDWR | O_CLOEXEC)};
    const int fd = node.get();
    if (!node) {
        std::perror(argv[1]);
        return 1;
    }
    const long pages = std::strtol(argv[2], nullptr, 10);
    const auto start = std::chrono::steady_clock::now();
    for (long page = 0; page < pages; ++page) {
        // A page of zeros: its checksum is 0.
        std::array<std::uint8_t, corvale::kReportSize> report{};
        report[corvale::kCommandOffset] = corvale::kCmdWritePage;
        report[corvale::kPageNumberOffset] = static_cast<std::uint8_t>(page & 0xFF);
        report[corvale::kPageNumberOffset + 1] = static_cast<std::uint8_t>(page >> 8);
        if (::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
            std::perror("write");
            return 1;
        }
        pollfd ready{fd, POLLIN, 0};
        std::array<std::uint8_t, corvale::kReportSize> answer{};
        if (::poll(&ready, 1, 10'000) != 1 || ::read(fd, answer.data(), answer.size()) <= 0) {
            std::fprintf(stderr, "page %ld: no answer\n", page);
            return 1;
        }
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::printf("floor_us_per_page: %.1f\n", took.count() / static_cast<double>(pages));
    return 0;
}
