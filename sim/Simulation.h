// SPDX-License-Identifier: MIT
// Try-outs without hardware: a bus of virtual Corvale devices that misbehave
// as asked, described by the fault list that `--simulate=FAULTS` takes:
//
//   refuse:N        page N is answered without kPageAck
//   silent:N        page N is taken but never answered (the link times out)
//   vanish:N        the device is removed as page N is sent
//   short-answer:N  page N's answer comes back one byte short
//   short-write:N   page N's report cannot be written whole
//   stale:N         a duplicated answer waits when page N is sent
//   twice:N         page N's answer comes again, late: ahead of page N+1's
//   slow:Dms        every answer takes D milliseconds
//   erase:Dms/K     the answer of every K-th page (0, K, 2K...) takes D
//                   milliseconds, as a device that erases flash as the pages
//                   come; K = 0: page 0 alone (it erases the whole
//                   application area first)
//   app:Dms         the devices run their application; the enter command
//                   restarts each in its bootloader D milliseconds later
//   pull:Sms        the board is pulled out S milliseconds after it came
//   devices:K       K devices (1 to 16) instead of one, all alike
//   arrivals:N/Pms[/Sms]
//                   N boards (1 to 1000), plugged in one every P
//                   milliseconds from the start (and each pulled out S
//                   milliseconds after it came): a production line
//
// A page fault, app: or pull: followed by @B (or @B-C) is armed on board B (to C)
// alone, counted from 0, so that a line can have its few faulty boards.
// Entries are separated by commas; an empty list is one healthy device that
// answers at once.
#pragma once

#include "base/Expected.h"
#include "sim/SimulatedHid.h"
#include "sim/VirtualDevice.h"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// One kind of entry of a fault list, as help and completion name it.
struct SimulationEntry {
    std::string_view name;                      // "refuse"
    std::string_view argument;                  // "N": refuse:N
    std::string_view effect;                    // "page N refused, exit 76"
    std::optional<DeviceFault::Kind> pageFault; // what it arms at page N, if a page fault
    bool writesOnly = true; // changes only what a write does (no other command sends pages)
};

// Every kind of entry, in the order help lists them.
std::span<const SimulationEntry> SimulationEntries();

// The boards an entry is armed on: first to last, counted from 0.
struct BoardRange {
    unsigned first = 0;
    unsigned last = std::numeric_limits<unsigned>::max(); // every board, unless @ said
    bool Takes(unsigned board) const { return first <= board && board <= last; }
    bool operator==(const BoardRange&) const = default;
};

struct BoardFault {
    DeviceFault fault;
    BoardRange boards{};
    bool operator==(const BoardFault&) const = default;
};

struct SimulationPlan {
    std::vector<BoardFault> faults;
    std::chrono::microseconds answerDelay{0};
    unsigned devices = 1;
    bool paced = false; // answerDelay was given
    struct Erase {
        std::chrono::milliseconds took{};
        unsigned every = 0; // 0: page 0 alone
    };
    std::optional<Erase> erase;
    struct Restart {
        std::chrono::milliseconds delay; // app: how long a restart takes
        BoardRange boards{};
    };
    std::vector<Restart> restarts; // at most one a board
    struct Pull {
        std::chrono::milliseconds after; // pull: how long after it came
        BoardRange boards{};
    };
    std::vector<Pull> pulls; // at most one a board
    struct Arrivals {
        unsigned boards = 0;
        std::chrono::milliseconds every{};
        std::optional<std::chrono::milliseconds> stay; // nullopt: never pulled out
    };
    std::optional<Arrivals> arrivals;          // boards on a schedule instead of `devices`
    std::vector<std::string> writeOnlyEntries; // those given that change only a write, as typed
};

// How long a full-speed USB device takes over one page exchange: the pace of
// the windows' try-out mode, so that the bar visibly moves.
inline constexpr std::chrono::milliseconds kUsbPageTime{2};

// The plan, or what is wrong with the list (an unknown fault, a bad number,
// an entry given twice).
Expected<SimulationPlan, std::string> ParseSimulation(std::string_view list);

// The plan of the windows' try-out mode: as above, paced at kUsbPageTime a
// page unless the list says slow:.
Expected<SimulationPlan, std::string> ParseTryOut(std::string_view list);

// The bus the plan describes: devices "simulated:0", "simulated:1", ... with
// serial numbers "SIM0000", "SIM0001", ...
std::unique_ptr<SimulatedHid> MakeSimulatedBus(const SimulationPlan& plan);

} // namespace corvale
