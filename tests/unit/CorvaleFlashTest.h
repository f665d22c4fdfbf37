// SPDX-License-Identifier: MIT
// corvale-flash run in the test's own process, as a command line runs it,
// over a simulated bus (one Corvale at kPath unless a test brings a line of
// its own), its stdout and stderr kept: what the tests of each command
// share.
#pragma once

#include "cli/CorvaleFlash.h"
#include "sim/SimulatedHid.h"
#include "sim/Simulation.h"
#include "tests/support/BorrowedBackend.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvale::cli::flash_test {

using test::Bytes;
using Lines = std::vector<std::string>;
using Kind = DeviceFault::Kind;
using Json = nlohmann::json;

using test::BorrowedBackend;

inline Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The summary's duration varies from run to run; everything else must not.
inline Lines WithoutDurations(Lines lines) {
    static const std::regex duration(", [0-9]+\\.[0-9][0-9] s\\.$");
    for (std::string& line : lines) {
        line = std::regex_replace(line, duration, ", S s.");
    }
    return lines;
}

inline constexpr const char* kPath = "/dev/hidraw3";

// The discovery's one log line, found or not.
inline const Lines FOUND{"Corvale found."};
inline const Lines NONE{"Corvale not found."};

// A small Intel HEX file: 0A 0B at 0x100, 0C at 0x103 (a gap of one byte).
inline const std::string SMALL_HEX = ":020100000A0BE8\n:010103000CEF\n:00000001FF\n";

inline Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class CorvaleFlash : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args) {
        const Console console{out, err, false, outIsTerminal, 80, 80, input, inputIsTerminal};
        return RunCorvaleFlash(args, console, [this](const Options&) {
            return std::make_unique<BorrowedBackend>(*backend);
        });
    }
    Lines Out() const { return WithoutDurations(SplitLines(out.str())); }
    std::vector<Json> Events() const {
        std::vector<Json> events;
        for (const std::string& line : SplitLines(out.str())) {
            events.push_back(Json::parse(line));
        }
        return events;
    }

    // The simulated bus `plan` makes (--simulate's words), in place of the
    // one device, for as long as the test holds it.
    std::unique_ptr<SimulatedHid> UseLine(const std::string& plan) {
        const auto parsed = ParseSimulation(plan);
        if (!parsed) {
            ADD_FAILURE() << plan << ": " << parsed.error();
            return std::make_unique<SimulatedHid>();
        }
        std::unique_ptr<SimulatedHid> line = MakeSimulatedBus(*parsed);
        backend = line.get();
        return line;
    }

    test::TempDir dir;
    bool outIsTerminal = false;
    std::istream* input = nullptr; // standard input, when the program has one
    bool inputIsTerminal = false;
    SimulatedHid hid;
    VirtualDevice& device = hid.AddDevice(kPath);
    SimulatedHid noDevices;
    HidBackend* backend = &hid;
    std::ostringstream out;
    std::ostringstream err;
};

// The end records of a production log, in order (its start records left
// out). Read while a station runs, the log may end in a record being
// written: a record counts once its line end is there.
inline std::vector<Json> EndRecords(const std::string& log) {
    std::vector<Json> ends;
    std::string text = test::ReadText(log);
    const std::size_t lastEnd = text.rfind('\n');
    text.erase(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    for (const std::string& line : SplitLines(text)) {
        Json record = Json::parse(line);
        if (record.at("record") == "end") {
            ends.push_back(std::move(record));
        }
    }
    return ends;
}

// The operator of a station: Ctrl-C once `boards` boards have their end
// record (or after minutes, however slow the machine, so that a fault ends
// the test).
inline std::thread CtrlCOnceLogged(const std::string& log, std::size_t boards) {
    return std::thread([log, boards] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes{5};
        while (EndRecords(log).size() < boards &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
        std::raise(SIGINT);
    });
}

} // namespace corvale::cli::flash_test
