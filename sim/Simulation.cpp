// SPDX-License-Identifier: MIT
#include "sim/Simulation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace corvale {

namespace {

constexpr unsigned kMaxDevices = 16;

struct PageFaultName {
    std::string_view name;
    DeviceFault::Kind kind;
};

constexpr PageFaultName kPageFaults[] = {
    {"refuse", DeviceFault::Kind::RefusePage},
    {"silent", DeviceFault::Kind::NoAnswer},
    {"vanish", DeviceFault::Kind::GoneAt},
    {"short-answer", DeviceFault::Kind::ShortAnswer},
    {"short-write", DeviceFault::Kind::ShortWrite},
    {"stale", DeviceFault::Kind::StaleAnswer},
    {"twice", DeviceFault::Kind::LateCopy},
};

constexpr std::string_view kKnown =
    "refuse:N, silent:N, vanish:N, short-answer:N, short-write:N, stale:N, twice:N, slow:Dms, "
    "devices:K";

// "'entry'", built by appending: GCC 12's -Wrestrict misreads a string put
// in front of another (`"'" + std::string(entry)`) as an overlapping copy.
std::string Quoted(std::string_view entry) {
    std::string text = "'";
    text.append(entry);
    text += '\'';
    return text;
}

template <class Number> bool ParseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

} // namespace

Expected<SimulationPlan, std::string> ParseSimulation(std::string_view list) {
    SimulationPlan plan;
    bool devicesGiven = false;
    std::vector<std::string_view> seen;
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string_view entry = list.substr(0, comma);
        list.remove_prefix(std::min(comma + 1, list.size()));
        if (entry.empty()) {
            continue;
        }
        if (std::find(seen.begin(), seen.end(), entry) != seen.end()) {
            return Unexpected{std::string(Quoted(entry) + " is given twice")};
        }
        seen.push_back(entry);

        const std::size_t colon = entry.find(':');
        const std::string_view name = entry.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1);
        const std::string badNumber = std::string("bad number in ").append(Quoted(entry));

        const auto pageFault = std::find_if(std::begin(kPageFaults), std::end(kPageFaults),
                                            [&](const PageFaultName& f) { return f.name == name; });
        if (pageFault != std::end(kPageFaults)) {
            std::uint16_t page = 0;
            if (!ParseNumber(value, page)) {
                return Unexpected{std::string(badNumber)};
            }
            plan.faults.push_back({pageFault->kind, page});
        } else if (name == "slow") {
            unsigned milliseconds = 0;
            if (plan.paced) {
                return Unexpected{std::string("'slow' is given twice")};
            }
            if (!value.ends_with("ms") ||
                !ParseNumber(value.substr(0, value.size() - 2), milliseconds) ||
                milliseconds > 60000) {
                return Unexpected{
                    std::string(badNumber + " (expected milliseconds, such as slow:20ms)")};
            }
            plan.answerDelay = std::chrono::milliseconds{milliseconds};
            plan.paced = true;
        } else if (name == "devices") {
            if (devicesGiven) {
                return Unexpected{std::string("'devices' is given twice")};
            }
            if (!ParseNumber(value, plan.devices) || plan.devices < 1 ||
                plan.devices > kMaxDevices) {
                return Unexpected{
                    std::string(badNumber + " (1 to " + std::to_string(kMaxDevices) + " devices)")};
            }
            devicesGiven = true;
        } else {
            return Unexpected{std::string("unknown fault '" + std::string(name) +
                                          "' (known: " + std::string(kKnown) + ")")};
        }
    }
    return plan;
}

Expected<SimulationPlan, std::string> ParseTryOut(std::string_view list) {
    auto parsed = ParseSimulation(list);
    if (parsed && !parsed->paced) {
        parsed->answerDelay = kUsbPageTime;
    }
    return parsed;
}

std::unique_ptr<SimulatedHid> MakeSimulatedBus(const SimulationPlan& plan) {
    auto bus = std::make_unique<SimulatedHid>();
    for (unsigned i = 0; i < plan.devices; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM%04u", i);
        VirtualDevice& device =
            bus->AddDevice("simulated:" + std::to_string(i), kSimulatedHardwareId, serial);
        for (const DeviceFault& fault : plan.faults) {
            device.AddFault(fault);
        }
        device.SetAnswerDelay(plan.answerDelay);
    }
    return bus;
}

} // namespace corvale
