// SPDX-License-Identifier: MIT
#include "sim/Simulation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace corvale {

namespace {

constexpr unsigned kMaxDevices = 16;
constexpr unsigned kMaxArrivals = 1000;

using Kind = DeviceFault::Kind;

// The parser, the help, the completion and the error below all read this.
constexpr SimulationEntry kEntries[] = {
    {"refuse", "N", "page N refused, exit 76", Kind::RefusePage},
    {"silent", "N", "page N never answered, exit 74 after --timeout", Kind::NoAnswer},
    {"vanish", "N", "device removed at page N, exit 74", Kind::GoneAt},
    {"short-answer", "N", "exit 74", Kind::ShortAnswer},
    {"short-write", "N", "exit 74", Kind::ShortWrite},
    {"stale", "N", "page N-1 answered twice, exit 76", Kind::StaleAnswer},
    {"twice", "N", "page N answered twice, the copy late, ahead of page N+1's answer: exit 76",
     Kind::LateCopy},
    {"slow", "Dms", "each answer takes D ms", std::nullopt},
    {"app", "Dms",
     "the devices run their application: pages go unanswered, and the enter command restarts "
     "each in its bootloader D ms later",
     std::nullopt},
    {"devices", "K", "K devices", std::nullopt, false},
    {"arrivals", "N/Pms[/Sms]",
     "N boards plugged in one every P ms, from the start (each pulled out S ms after it came)",
     std::nullopt, false},
};

std::string Known() {
    std::string known;
    for (const SimulationEntry& entry : kEntries) {
        known.append(known.empty() ? "" : ", ")
            .append(entry.name)
            .append(":")
            .append(entry.argument);
    }
    return known;
}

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

// "20ms": up to a minute.
bool ParseMilliseconds(std::string_view text, std::chrono::milliseconds& value) {
    unsigned milliseconds = 0;
    if (!text.ends_with("ms") || !ParseNumber(text.substr(0, text.size() - 2), milliseconds) ||
        milliseconds > 60000) {
        return false;
    }
    value = std::chrono::milliseconds{milliseconds};
    return true;
}

// "50/100ms" or "50/100ms/2000ms".
std::optional<SimulationPlan::Arrivals> ParseArrivals(std::string_view text) {
    SimulationPlan::Arrivals arrivals;
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || !ParseNumber(text.substr(0, slash), arrivals.boards) ||
        arrivals.boards < 1 || arrivals.boards > kMaxArrivals) {
        return std::nullopt;
    }
    std::string_view times = text.substr(slash + 1);
    const std::size_t second = times.find('/');
    std::chrono::milliseconds stay{};
    if (!ParseMilliseconds(times.substr(0, second), arrivals.every) ||
        (second != std::string_view::npos && !ParseMilliseconds(times.substr(second + 1), stay))) {
        return std::nullopt;
    }
    if (second != std::string_view::npos) {
        arrivals.stay = stay;
    }
    return arrivals;
}

} // namespace

std::span<const SimulationEntry> SimulationEntries() {
    return kEntries;
}

Expected<SimulationPlan, std::string> ParseSimulation(std::string_view list) {
    SimulationPlan plan;
    bool devicesGiven = false;
    std::optional<std::chrono::microseconds> slowGiven;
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
        const auto known = std::find_if(std::begin(kEntries), std::end(kEntries),
                                        [&](const SimulationEntry& f) { return f.name == name; });
        if (known != std::end(kEntries) && known->writesOnly) {
            plan.writeOnlyEntries.emplace_back(entry);
        }

        const auto pageFault =
            std::find_if(std::begin(kEntries), std::end(kEntries), [&](const SimulationEntry& f) {
                return f.name == name && f.pageFault.has_value();
            });
        if (pageFault != std::end(kEntries)) {
            std::uint16_t page = 0;
            if (!ParseNumber(value, page)) {
                return Unexpected{std::string(badNumber)};
            }
            plan.faults.push_back({*pageFault->pageFault, page});
        } else if (name == "slow" || name == "app") {
            std::chrono::milliseconds milliseconds{};
            if (!ParseMilliseconds(value, milliseconds)) {
                return Unexpected{std::string(badNumber + " (expected milliseconds, such as " +
                                              std::string(name) + ":20ms)")};
            }
            std::optional<std::chrono::microseconds>& given =
                name == "slow" ? slowGiven : plan.restart;
            if (given) {
                return Unexpected{"'" + std::string(name) + "' is given twice"};
            }
            given = milliseconds;
            if (name == "slow") {
                plan.answerDelay = *given;
                plan.paced = true;
            }
        } else if (name == "arrivals") {
            if (plan.arrivals || devicesGiven) {
                return Unexpected{std::string("'arrivals' is given twice, or with 'devices'")};
            }
            plan.arrivals = ParseArrivals(value);
            if (!plan.arrivals) {
                return Unexpected{std::string(badNumber + " (expected 1 to " +
                                              std::to_string(kMaxArrivals) +
                                              " boards and milliseconds, such as "
                                              "arrivals:50/200ms or arrivals:50/200ms/3000ms)")};
            }
        } else if (name == "devices") {
            if (devicesGiven || plan.arrivals) {
                return Unexpected{std::string("'devices' is given twice")};
            }
            if (!ParseNumber(value, plan.devices) || plan.devices < 1 ||
                plan.devices > kMaxDevices) {
                return Unexpected{
                    std::string(badNumber + " (1 to " + std::to_string(kMaxDevices) + " devices)")};
            }
            devicesGiven = true;
        } else {
            return Unexpected{
                std::string("unknown fault '" + std::string(name) + "' (known: " + Known() + ")")};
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
    const auto start = SimulatedHid::Clock::now();
    const unsigned boards = plan.arrivals ? plan.arrivals->boards : plan.devices;
    for (unsigned i = 0; i < boards; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM%04u", i);
        VirtualDevice& device =
            bus->AddDevice("simulated:" + std::to_string(i), kCorvaleIds, serial);
        for (const DeviceFault& fault : plan.faults) {
            device.AddFault(fault);
        }
        device.SetAnswerDelay(plan.answerDelay);
        if (plan.arrivals) {
            const auto arrives = start + plan.arrivals->every * i;
            bus->Schedule("simulated:" + std::to_string(i), arrives,
                          plan.arrivals->stay ? std::optional(arrives + *plan.arrivals->stay)
                                              : std::nullopt);
        }
        if (plan.restart) {
            bus->StartInApplication(
                "simulated:" + std::to_string(i),
                std::chrono::duration_cast<std::chrono::milliseconds>(*plan.restart));
        }
    }
    return bus;
}

} // namespace corvale
