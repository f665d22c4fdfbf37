// SPDX-License-Identifier: MIT
#include "sim/Simulation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace corvale {

namespace {

// Turns a comma-separated list of entries into a plan, and a plan into a bus of simulated boards.
// ParseSimulation cuts the list up, looks each name up in kEntries and fills in the plan, ending
// at the first error with a message for the user. Board ranges are checked against the number of
// boards only once the whole list is read, as that number may come after them. ParseTryOut does
// the same with a default pace for lists that set none. MakeSimulatedBus then gives each board its
// faults, delays, schedule and restart, all timed from one start.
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
    {"erase", "Dms/K",
     "the answer of every K-th page (0, K, 2K...; K = 0: page 0 alone) takes D ms, as a device "
     "that erases flash as the pages come",
     std::nullopt},
    {"app", "Dms",
     "the devices run their application: pages go unanswered, and the enter command restarts "
     "each in its bootloader D ms later",
     std::nullopt},
    {"pull", "Sms", "the board is pulled out S ms after it came, even in the middle of a write",
     std::nullopt, false},
    {"devices", "K", "K devices", std::nullopt, false},
    {"arrivals", "N/Pms[/Sms]",
     "N boards plugged in one every P ms, from the start (each pulled out S ms after it came)",
     std::nullopt, false},
};

// Gives "refuse:N, silent:N, ..." in the table's order, for the error on an unknown name.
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

// The whole text must be the number: "12x", blanks and an empty text fail, as does a value too
// large for the type. A failed call may still have changed `value` ("12x" leaves 12), so callers
// give up on false.
template <class Number> bool ParseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// "20ms": up to a minute.
bool ParseMilliseconds(std::string_view text, std::chrono::milliseconds& value) {
    // Read into a local, so `value` is untouched on failure. "60000ms" passes; "60001ms", "20" and
    // a bare "ms" do not.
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
    // For "50/100ms/2000ms" this is "100ms/2000ms", and the second slash, at 5, parts the interval
    // from the stay. Without a second slash, the whole rest is the interval.
    std::string_view times = text.substr(slash + 1);
    const std::size_t second = times.find('/');
    std::chrono::milliseconds stay{};
    if (!ParseMilliseconds(times.substr(0, second), arrivals.every) ||
        (second != std::string_view::npos && !ParseMilliseconds(times.substr(second + 1), stay))) {
        return std::nullopt;
    }
    // Left unset when not given, which means a board that stays; a stay of 0 ms is something else.
    if (second != std::string_view::npos) {
        arrivals.stay = stay;
    }
    return arrivals;
}

// "25ms/32": D milliseconds every K pages.
std::optional<SimulationPlan::Erase> ParseErase(std::string_view text) {
    // "25ms/32" gives 25 ms and 32 pages. A K of 0 is let through, as it stands for page 0 alone.
    SimulationPlan::Erase erase;
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || !ParseMilliseconds(text.substr(0, slash), erase.took) ||
        !ParseNumber(text.substr(slash + 1), erase.every)) {
        return std::nullopt;
    }
    return erase;
}

// "3" or "10-14".
std::optional<BoardRange> ParseBoards(std::string_view text) {
    BoardRange range;
    const std::size_t dash = text.find('-');
    // Without a dash, substr takes the whole text: "3" becomes 3 to 3. "10-14" includes both ends,
    // and "5-2" is refused.
    if (!ParseNumber(text.substr(0, dash), range.first)) {
        return std::nullopt;
    }
    range.last = range.first;
    if (dash != std::string_view::npos &&
        (!ParseNumber(text.substr(dash + 1), range.last) || range.last < range.first)) {
        return std::nullopt;
    }
    return range;
}

} // namespace

std::span<const SimulationEntry> SimulationEntries() {
    return kEntries;
}

// Each pass of the loop takes one entry off the front of the list. The views kept in `seen` and
// `scoped` point into the caller's text, which has to last for the call.
Expected<SimulationPlan, std::string> ParseSimulation(std::string_view list) {
    SimulationPlan plan;
    bool devicesGiven = false;
    std::optional<std::chrono::microseconds> slowGiven;
    std::vector<std::string_view> seen;
    std::vector<std::pair<std::string_view, BoardRange>> scoped; // entries with @, to check
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        const std::string_view entry = list.substr(0, comma);
        // Drops the comma as well; the last entry has none, and the min keeps the cut inside the
        // text. Doubled or trailing commas make empty entries, which are skipped.
        list.remove_prefix(std::min(comma + 1, list.size()));
        if (entry.empty()) {
            continue;
        }
        // Compares the text as written: "slow:20ms" twice is caught here, while
        // "slow:20ms,slow:30ms" is left to the check on `slow` below. "refuse:3@0,refuse:3@1"
        // passes, being two faults.
        if (std::find(seen.begin(), seen.end(), entry) != seen.end()) {
            return Unexpected{std::string(Quoted(entry) + " is given twice")};
        }
        seen.push_back(entry);

        // "refuse:3@10-14" splits into the name "refuse", the value "3" and the boards "10-14".
        // The @ is cut off first, so the value never contains it.
        const std::size_t at = entry.find('@');
        const std::string_view unscoped = entry.substr(0, at);
        const std::size_t colon = unscoped.find(':');
        const std::string_view name = unscoped.substr(0, colon);
        // Without this test, npos + 1 would wrap to 0 and the name would be taken as its own
        // value.
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : unscoped.substr(colon + 1);
        const std::string badNumber = std::string("bad number in ").append(Quoted(entry));
        // An unknown name is not refused yet: it falls through to the last branch, which lists the
        // known ones. Until then, `known` must be compared with the end before it is used.
        const auto known = std::find_if(std::begin(kEntries), std::end(kEntries),
                                        [&](const SimulationEntry& f) { return f.name == name; });
        if (known != std::end(kEntries) && known->writesOnly) {
            plan.writeOnlyEntries.emplace_back(entry);
        }
        // Keeps its default range when the entry has no @.
        BoardRange boards;
        if (at != std::string_view::npos && known != std::end(kEntries)) {
            if (!known->pageFault && name != "app" && name != "pull") {
                return Unexpected{std::string(Quoted(entry) +
                                              ": only a page fault, app: or pull: is armed on "
                                              "some boards (@B or @B-C)")};
            }
            const auto range = ParseBoards(entry.substr(at + 1));
            if (!range) {
                return Unexpected{std::string(
                    badNumber + " (expected boards counted from 0, such as @3 or @10-14)")};
            }
            boards = *range;
            scoped.emplace_back(entry, boards);
        }

        const auto pageFault =
            std::find_if(std::begin(kEntries), std::end(kEntries), [&](const SimulationEntry& f) {
                return f.name == name && f.pageFault.has_value();
            });
        if (pageFault != std::end(kEntries)) {
            // The type sets the limit: page 65535 is read, 65536 is a bad number.
            std::uint16_t page = 0;
            if (!ParseNumber(value, page)) {
                return Unexpected{std::string(badNumber)};
            }
            plan.faults.push_back({{*pageFault->pageFault, page}, boards});
        } else if (name == "slow" || name == "app" || name == "pull") {
            std::chrono::milliseconds milliseconds{};
            if (!ParseMilliseconds(value, milliseconds)) {
                return Unexpected{std::string(badNumber + " (expected milliseconds, such as " +
                                              std::string(name) + ":20ms)")};
            }
            if (name == "slow") {
                // Kept apart from answerDelay, whose value alone could not tell whether an entry
                // set it.
                if (slowGiven) {
                    return Unexpected{std::string("'slow' is given twice")};
                }
                slowGiven = milliseconds;
                plan.answerDelay = milliseconds;
                // Tells ParseTryOut that the pace was chosen, so that it keeps it, even
                // "slow:0ms".
                plan.paced = true;
            } else if (name == "pull") {
                // A board is pulled out once.
                for (const SimulationPlan::Pull& other : plan.pulls) {
                    // Two ranges with both ends included overlap when each starts no later than
                    // the other ends. 0-3 and 3-5 share board 3 (0 <= 5 and 3 <= 3); 0-2 and 3-5
                    // share none (3 <= 2 fails).
                    if (boards.first <= other.boards.last && other.boards.first <= boards.last) {
                        return Unexpected{std::string("'pull' is given twice for a board")};
                    }
                }
                plan.pulls.push_back({milliseconds, boards});
            } else {
                // A board restarts in one way: two delays for one board is a slip.
                for (const SimulationPlan::Restart& other : plan.restarts) {
                    if (boards.first <= other.boards.last && other.boards.first <= boards.last) {
                        return Unexpected{std::string("'app' is given twice for a board")};
                    }
                }
                plan.restarts.push_back({milliseconds, boards});
            }
        } else if (name == "erase") {
            if (plan.erase) {
                return Unexpected{std::string("'erase' is given twice")};
            }
            plan.erase = ParseErase(value);
            if (!plan.erase) {
                return Unexpected{std::string(
                    badNumber + " (expected milliseconds and every how many pages, such as "
                                "erase:25ms/32, or erase:800ms/0 for page 0 alone)")};
            }
        } else if (name == "arrivals") {
            // `arrivals` and `devices` both set the number of boards, so each refuses the other,
            // whichever comes first.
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
            // ParseNumber must come first, as the range is tested on what it has just read.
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
    // A fault armed on no board would quietly change nothing.
    const unsigned boards = plan.arrivals ? plan.arrivals->boards : plan.devices;
    // Testing the last board is enough, since ParseBoards keeps first <= last. With 4 devices, @3
    // passes and @2-4 is refused (4 >= 4).
    for (const auto& [entry, range] : scoped) {
        if (range.last >= boards) {
            return Unexpected{std::string(Quoted(entry) +
                                          " names a board past the last: boards "
                                          "are counted from 0, and there are " +
                                          std::to_string(boards))};
        }
    }
    return plan;
}

Expected<SimulationPlan, std::string> ParseTryOut(std::string_view list) {
    auto parsed = ParseSimulation(list);
    // Only `slow` counts as a pace: a list with just `erase` or page faults still gets the default
    // delay between answers.
    if (parsed && !parsed->paced) {
        parsed->answerDelay = kUsbPageTime;
    }
    return parsed;
}

std::unique_ptr<SimulatedHid> MakeSimulatedBus(const SimulationPlan& plan) {
    auto bus = std::make_unique<SimulatedHid>();
    // Read once, so that every arrival is measured from the same moment, however long the boards
    // take to build.
    const auto start = SimulatedHid::Clock::now();
    const unsigned boards = plan.arrivals ? plan.arrivals->boards : plan.devices;
    for (unsigned i = 0; i < boards; ++i) {
        // Numbers are padded to four digits, so board 7 is SIM0007. With at most 1000 boards the
        // last is SIM0999, well within the buffer.
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM%04u", i);
        VirtualDevice& device =
            bus->AddDevice("simulated:" + std::to_string(i), kCorvaleIds, serial);
        // Faults add up: a board takes each one whose range includes it.
        for (const BoardFault& fault : plan.faults) {
            if (fault.boards.Takes(i)) {
                device.AddFault(fault.fault);
            }
        }
        device.SetAnswerDelay(plan.answerDelay);
        if (plan.erase) {
            device.SetErase(plan.erase->took, plan.erase->every);
        }
        // With arrivals:50/200ms, board 0 is there at the start and board 3 comes 600 ms later.
        const auto arrives = plan.arrivals ? start + plan.arrivals->every * i : start;
        std::optional<SimulatedHid::Clock::time_point> leaves;
        if (plan.arrivals && plan.arrivals->stay) {
            leaves = arrives + *plan.arrivals->stay;
        }
        // Runs after the stay is set, so a pull replaces it for its boards. It counts from the
        // board's own arrival: pull:500ms on a board that comes at 600 ms takes it out at 1100 ms.
        // In a parsed plan at most one pull fits a board, overlaps having been refused.
        for (const SimulationPlan::Pull& pull : plan.pulls) {
            if (pull.boards.Takes(i)) {
                leaves = arrives + pull.after;
            }
        }
        // A board with neither keeps the entry's defaults, and so is on the bus throughout. With
        // arrivals but no leaving time, it comes and then stays.
        if (plan.arrivals || leaves) {
            bus->Schedule("simulated:" + std::to_string(i), arrives, leaves);
        }
        // Comes after the faults and delays are set on the device, which the restart later
        // replaces with its bootloader at the same path.
        for (const SimulationPlan::Restart& restart : plan.restarts) {
            if (restart.boards.Takes(i)) {
                bus->StartInApplication("simulated:" + std::to_string(i), restart.delay);
            }
        }
    }
    return bus;
}

} // namespace corvale
