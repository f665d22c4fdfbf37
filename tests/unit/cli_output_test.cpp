// SPDX-License-Identifier: MIT
// What corvale-flash writes where: the bar and the status line on a
// terminal, none elsewhere, JSON events under --json (their keys, their
// order, one end each), and output that breaks.
#include "cli/CommandPresenter.h"
#include "cli/Output.h"
#include "CorvaleFlashTest.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"

#include <algorithm>
#include <fstream>
#include <utility>

namespace corvale::cli {
namespace {

using namespace flash_test;

using test::PageLines;

struct ProgressCase {
    const char* name;
    int position, minimum, maximum;
    std::string drawn;
};

class ProgressBar : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressBar, RendersItsPositionInTheRange) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(RenderProgress(c.position, c.minimum, c.maximum, 10), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Bars, ProgressBar,
    ::testing::Values(ProgressCase{"Start", 0, 0, 10, "[..........] 0/10"},
                      ProgressCase{"Half", 768, 0, 1536, "[#####.....] 768/1536"},
                      ProgressCase{"Done", 3, 0, 3, "[##########] 3/3"},
                      ProgressCase{"EmptyTransfer", 0, 0, 0, "[##########] 0/0"},
                      ProgressCase{"PastTheEnd", 12, 0, 10, "[##########] 10/10"}),
    test::CaseName{});

// A bar that wraps is redrawn on a new line at every update: it must fit.
TEST(ProgressBarWidth, FitsTheTerminalWithAColumnToSpare) {
    for (const int columns : {200, 80, 52, 40, 20, 12, 5}) {
        const int cells = ProgressCells(columns, 1536);
        EXPECT_LE(cells, 40);
        EXPECT_GE(cells, 0);
        EXPECT_LT(RenderProgress(1536, 0, 1536, cells).size(),
                  static_cast<std::size_t>(std::max(columns, 14)))
            << columns << " columns";
    }
    EXPECT_EQ(ProgressCells(80, 1536), 40);
    EXPECT_EQ(ProgressCells(40, 1536), 27);
}

// A status line fits the terminal as it is when drawn: the first part (the
// counts) and as many whole parts after it as fit; a terminal made narrower
// meanwhile gets each row of the line drawn before erased.
int statusColumns = 80;

TEST(StatusLine, KeepsTheCountsAndDropsWholePartsToFitTheTerminalAsItIsNow) {
    std::ostringstream out, err;
    Console console{out, err, true, false, 80, 80};
    console.errWidthNow = [] { return statusColumns; };
    Output output(console);
    const std::vector<std::string> parts{"Station: 12 passed, 3 failed", ", 4 in progress",
                                         ", 2 queued", "; waiting for boards (Ctrl-C stops)"};
    const auto drawn = [&] {
        const std::string text = err.str();
        return text.substr(text.rfind("\033[K") + 3);
    };

    statusColumns = 80;
    output.Status(parts);
    EXPECT_EQ(drawn(), "Station: 12 passed, 3 failed, 4 in progress, 2 queued");
    statusColumns = 40;
    err.str("");
    output.Status(parts);
    EXPECT_EQ(drawn(), "Station: 12 passed, 3 failed");
    // The 53 characters drawn at 80 columns take two rows at 40.
    EXPECT_EQ(err.str(), "\r\033[K\033[A\r\033[KStation: 12 passed, 3 failed");
    // Narrower than the counts: whole words, never a cut one.
    for (const auto& [columns, fits] : {std::pair{20, "Station: 12 passed"},
                                        std::pair{16, "Station: 12"}, std::pair{8, "Station"}}) {
        statusColumns = columns;
        err.str("");
        output.Status(parts);
        EXPECT_EQ(drawn(), fits) << columns << " columns";
    }
}

// The event names and fields of --json, as another program sees them.
Json Event(Json fields) {
    return fields;
}

// Drops what varies from run to run (elapsed time, durations).
std::vector<Json> Stable(std::vector<Json> events) {
    for (Json& event : events) {
        event.erase("elapsed");
        event.erase("seconds");
    }
    return events;
}

// Every key of every JSON line (events, and the production log's records)
// is a single word or joined with "_": jq, log shippers and database
// columns take it as it is.
void ExpectKeysWithoutSpaces(const Json& value, const std::string& where) {
    if (value.is_object()) {
        for (const auto& [key, field] : value.items()) {
            EXPECT_EQ(key.find(' '), std::string::npos) << key << " in " << where;
            ExpectKeysWithoutSpaces(field, where);
        }
    } else if (value.is_array()) {
        for (const Json& item : value) {
            ExpectKeysWithoutSpaces(item, where);
        }
    }
}

TEST_F(CorvaleFlash, JsonKeysHaveNoSpaces) {
    const std::string image = dir.Write("a.bin", test::RandomBytes(100, 2));
    const std::string hex = dir.Write("a.hex", Bytes(SMALL_HEX.begin(), SMALL_HEX.end()));
    const std::string log = dir.PathOf("line.log");
    device.AddFault({Kind::RefusePage, 2});
    const std::vector<std::vector<std::string>> commands{
        {"--json", "--log", log, "write", image},
        {"--json", "--all", "--enter-bootloader", "write", hex},
        {"--json", "list"},
        {"--json", "info", hex},
        {"--json", "convert", hex, dir.PathOf("out.bin")},
        {"--json", "enter-bootloader"},
        {"--json", "udev-rule"},
        {"--json", "--version"},
        {"--json", "--help"},
        {"--json", "--frobnicate"},
        {"--json", "write", dir.PathOf("missing.bin")},
    };
    for (const std::vector<std::string>& command : commands) {
        out.str("");
        (void)Run(command);
        for (const Json& event : Events()) {
            ExpectKeysWithoutSpaces(event, command.back() + ": " + event.dump());
        }
    }
    // A station's events, its end among them, and its records.
    const std::unique_ptr<SimulatedHid> line = UseLine("devices:3,refuse:1@1");
    out.str("");
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 4);
    (void)Run({"--json", "--jobs", "1", "--log", log, "station", image});
    operatorAtTheLine.join();
    const std::vector<Json> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().contains("not_written")) << events.back().dump();
    for (const Json& event : events) {
        ExpectKeysWithoutSpaces(event, "station: " + event.dump());
    }
    for (const std::string& record : SplitLines(test::ReadText(log))) {
        ExpectKeysWithoutSpaces(Json::parse(record), "the log: " + record);
    }
}

TEST_F(CorvaleFlash, JsonFollowsACompleteWrite) {
    EXPECT_EQ(Run({"--json", "write", dir.Write("a.bin", Bytes(33, 1))}), 0);

    // One clock for the whole run, from its start.
    double previous = 0;
    for (const Json& event : Events()) {
        EXPECT_GE(event.at("elapsed").get<double>(), previous) << event.dump();
        previous = event.at("elapsed").get<double>();
    }

    EXPECT_EQ(Stable(Events()),
              (std::vector<Json>{
                  Event({{"event", "image"},
                         {"format", "raw"},
                         {"base", 0},
                         {"length", 33},
                         {"pages", 2},
                         {"crc32", 934633503}}), // 33 bytes of 0x01
                  Event({{"event", "found"}, {"path", kPath}}),
                  Event({{"event", "page written"}, {"page", 0}, {"pages", 2}, {"path", kPath}}),
                  Event({{"event", "page written"}, {"page", 1}, {"pages", 2}, {"path", kPath}}),
                  Event({{"event", "end"},
                         {"command", "write"},
                         {"result", "done"},
                         {"exit_code", 0},
                         {"bytes", 33},
                         {"pages", 2},
                         {"base", 0},
                         {"length", 33},
                         {"path", kPath}})}));
    for (const Json& event : Events()) {
        EXPECT_TRUE(event.at("elapsed").is_number()) << event;
    }
    EXPECT_TRUE(Events().back().at("seconds").is_number());
}

TEST_F(CorvaleFlash, JsonTellsARefusedPage) {
    device.AddFault({Kind::RefusePage, 1});
    EXPECT_EQ(Run({"--json", "--quiet", "write", dir.Write("a.bin", Bytes(64, 1))}), 76);

    const std::vector<Json> events = Stable(Events());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], Event({{"event", "page error"},
                                {"page", 1},
                                {"pages", 2},
                                {"cause", "refused"},
                                {"path", kPath}}));
    EXPECT_EQ(events[2].at("result"), "failed");
    EXPECT_EQ(events[2].at("exit_code"), 76);
}

struct CauseCase {
    const char* name;
    DeviceFault fault;
    std::string cause;
    int exitCode;
};

class JsonCause : public CorvaleFlash, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(JsonCause, PageErrorCarriesItsCause) {
    device.AddFault(GetParam().fault);
    EXPECT_EQ(Run({"--json", "--timeout", "5", "write", dir.Write("a.bin", Bytes(96, 1))}),
              GetParam().exitCode);

    const std::vector<Json> events = Events();
    const auto error = std::find_if(events.begin(), events.end(), [](const Json& event) {
        return event.at("event") == "page error";
    });
    ASSERT_NE(error, events.end());
    EXPECT_EQ(error->at("page"), 1);
    EXPECT_EQ(error->at("cause"), GetParam().cause);

}

INSTANTIATE_TEST_SUITE_P(
    Faults, JsonCause,
    ::testing::Values(CauseCase{"Refused", {Kind::RefusePage, 1}, "refused", 76},
                      CauseCase{"Silent", {Kind::NoAnswer, 1}, "no answer", 74},
                      CauseCase{"ShortAnswer", {Kind::ShortAnswer, 1}, "short answer", 74},
                      CauseCase{"ShortWrite", {Kind::ShortWrite, 1}, "write failed", 74},
                      CauseCase{"Gone", {Kind::GoneAfter, 0}, "device gone", 74},
                      CauseCase{"Stale", {Kind::StaleAnswer, 1}, "answered twice", 76}),
    test::CaseName{});

// Every cause a page error may carry, those no fault above plays included.
TEST(JsonCauses, AreAllInTheReadmesTableOfEvents) {
    std::ifstream readme(std::string(CORVALE_SOURCE_DIR) + "/README.md");
    std::string line;
    while (std::getline(readme, line) && line.rfind("| `page error` |", 0) != 0) {
    }
    // Every value after Accepted, until CauseName knows no more: a result
    // added to the enum is asked for here without a line of this test.
    int causes = 0;
    for (int value = static_cast<int>(PageResult::Accepted) + 1;
         std::string(CauseName(static_cast<PageResult>(value))) != "unknown"; ++value, ++causes) {
        const std::string cause = CauseName(static_cast<PageResult>(value));
        EXPECT_NE(line.find("`" + cause + "`"), std::string::npos) << cause << " in: " << line;
    }
    EXPECT_GE(causes, 7); // refused ... answered twice
}

TEST_F(CorvaleFlash, JsonTellsAFileError) {
    const std::string missing = dir.PathOf("missing.bin");
    EXPECT_EQ(Run({"--json", "write", missing}), 66);

    const std::vector<Json> events = Stable(Events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Event({{"event", "file error"},
                                {"message", "File open error."},
                                {"file", missing},
                                {"reason", "No such file or directory"}}));
    EXPECT_EQ(events[1].at("event"), "end");
    EXPECT_EQ(events[1].at("exit_code"), 66);
}

TEST_F(CorvaleFlash, JsonTellsNotFoundAndOpenErrors) {
    backend = &noDevices;
    EXPECT_EQ(Run({"--json", "enter-bootloader"}), 69);
    // Every run ends with an "end" that carries its exit code, and what to
    // try next.
    std::vector<Json> events = Stable(Events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].value("hint", "").find("`corvale-flash list`"), std::string::npos);
    events[1].erase("hint");
    EXPECT_EQ(events, (std::vector<Json>{Event({{"event", "not found"}}),
                                         Event({{"event", "end"},
                                                {"command", "enter-bootloader"},
                                                {"result", "failed"},
                                                {"exit_code", 69},
                                                {"error", "no Corvale device found"}})}));

    out.str("");
    backend = &hid;
    hid.RefuseOpen(kPath, OpenFailure::Other, "Device or resource busy");
    EXPECT_EQ(Run({"--json", "enter-bootloader"}), 77);
    EXPECT_EQ(
        Stable(Events()),
        (std::vector<Json>{
            Event(
                {{"event", "open error"}, {"reason", "Device or resource busy"}, {"path", kPath}}),
            Event({{"event", "end"},
                   {"command", "enter-bootloader"},
                   {"result", "failed"},
                   {"exit_code", 77},
                   {"error", "cannot open /dev/hidraw3: Device or resource busy"},
                   {"hint",
                    "close other programs (or browser tabs) that use the device, then try again"},
                   {"path", kPath}})}));
}

TEST_F(CorvaleFlash, JsonListsDevices) {
    EXPECT_EQ(Run({"--json", "list"}), 0);
    EXPECT_EQ(Stable(Events()), (std::vector<Json>{Event({{"event", "device"},
                                                          {"path", kPath},
                                                          {"vendor_id", 0x0483},
                                                          {"product_id", 0xA046},
                                                          {"serial", ""}}),
                                                   Event({{"event", "end"},
                                                          {"command", "list"},
                                                          {"result", "done"},
                                                          {"exit_code", 0},
                                                          {"devices", 1}})}));
}

// A stream that takes `room` characters and then fails, as a pipe whose
// reader has gone or a disk that has filled up.
class FailingBuffer final : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t room) : room_(room) {}

protected:
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return c;
    }

private:
    std::size_t room_;
};

TEST_F(CorvaleFlash, OutputThatBreaksMidTransferLetsTheTransferFinishThenFails) {
    FailingBuffer broken(40);
    std::ostream brokenOut(&broken);
    const Console console{brokenOut, err, false};

    const int code = RunCorvaleFlash(
        {"write", dir.Write("a.bin", Bytes(320, 1))}, console,
        [this](const Options&) { return std::make_unique<BorrowedBackend>(*backend); });

    EXPECT_EQ(code, 74);
    EXPECT_EQ(device.PagesAccepted(), 10u);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
}

TEST(OutputOnTerminal, KeepsTheBarOffStdoutAndClearsItAroundLines) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, true};
    Output output{console};

    output.Progress(0, 0, 2);
    output.Line("Page written: 0/2");
    output.Progress(1, 0, 2);
    output.EndProgress();

    EXPECT_EQ(out.str(), "Page written: 0/2\n");
    // Drawn, cleared for the line, drawn again; the last position comes too
    // soon after for a redraw of its own, and is drawn as the bar ends.
    EXPECT_EQ(err.str(), "\r\033[K[" + std::string(40, '.') + "] 0/2" + "\r\033[K" + "\r[" +
                             std::string(40, '.') + "] 0/2" + "\r\033[K[" + std::string(20, '#') +
                             std::string(20, '.') + "] 1/2" + "\n");
}

TEST(OutputOnTerminal, RedrawsAtMostOnceAnIntervalAndAlwaysShowsTheEnd) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, true};
    Output::Clock::time_point now{};
    Output output{console, [&now] { return now; }};
    const auto draws = [&err] {
        const std::string drawn = err.str();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = drawn.find("\r\033[K[", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };

    // Pages within one interval: the first is drawn, the others wait.
    for (int page = 0; page < 100; ++page) {
        output.Progress(page, 0, 1536);
    }
    EXPECT_EQ(draws(), 1u);
    // Once the interval is over, the next page is drawn.
    now += Output::kRedrawInterval;
    output.Progress(100, 0, 1536);
    EXPECT_EQ(draws(), 2u);
    // The last page is drawn at once, however soon it comes.
    output.Progress(1536, 0, 1536);
    EXPECT_EQ(draws(), 3u);
    output.EndProgress();

    const std::string drawn = err.str();
    EXPECT_EQ(draws(), 3u);
    EXPECT_EQ(drawn.substr(drawn.size() - 12), "] 1536/1536\n");
}

TEST(OutputOffTerminal, DrawsNoBar) {
    std::ostringstream out;
    std::ostringstream err;
    const Console console{out, err, false};
    Output output{console};
    output.Progress(1, 0, 2);
    output.Line("x");
    output.EndProgress();
    EXPECT_EQ(out.str(), "x\n");
    EXPECT_EQ(err.str(), "");
}

// Under --json, standard output is JSON lines only, each with its elapsed
// time, whatever the command and however it ends.
struct JsonRun {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* lastEvent; // the event that ends the run
    // Fields of that event: a text that is the whole value, or a part of it
    // (any text: an empty part).
    struct Field {
        const char* name;
        std::string text;
        bool whole;
    };
    std::vector<Field> carries = {};
    std::size_t events = 0; // how many lines in all, when that is known
};

class JsonOnly : public CorvaleFlash, public ::testing::WithParamInterface<JsonRun> {};

TEST_P(JsonOnly, EveryLineIsAnEventWithItsElapsedTime) {
    const JsonRun& c = GetParam();
    device.AddFault({DeviceFault::Kind::RefusePage, 1});
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "IMAGE") {
            arg = dir.Write("image.bin", Bytes(100, 7));
        }
    }

    EXPECT_EQ(Run(args), c.exitCode);

    const Lines lines = SplitLines(out.str());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        const Json event = Json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(event.contains("event")) << line;
        EXPECT_TRUE(event.contains("elapsed") && event.at("elapsed").is_number()) << line;
    }
    const Json last = Json::parse(lines.back());
    EXPECT_EQ(last.at("event"), "end") << lines.back();
    EXPECT_EQ(last.at("exit_code"), c.exitCode);
    if (c.events > 0) {
        EXPECT_EQ(lines.size(), c.events) << out.str();
    }
    const Json before = Json::parse(lines[lines.size() > 1 ? lines.size() - 2 : 0]);
    EXPECT_EQ(before.at("event"), c.lastEvent);
    for (const JsonRun::Field& field : c.carries) {
        ASSERT_TRUE(before.contains(field.name) && before.at(field.name).is_string())
            << before.dump();
        const std::string value = before.at(field.name).get<std::string>();
        EXPECT_FALSE(value.empty()) << field.name;
        if (field.whole) {
            EXPECT_EQ(value, field.text) << field.name;
        } else {
            EXPECT_NE(value.find(field.text), std::string::npos) << field.name << ": " << value;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, JsonOnly, ::testing::Values(
    JsonRun{"Version", {"--json", "--version"}, 0, "version", {{"version", "", false}, {"licence", "MIT", true}}, 2},
    JsonRun{"Help", {"--json", "--help"}, 0, "help"},
    JsonRun{"CommandHelp", {"--json", "write", "--help"}, 0, "help"},
    JsonRun{"UdevRule", {"--json", "udev-rule"}, 0, "udev rule", {{"rule", "TAG+=\"uaccess\"", false}}, 2},
    JsonRun{"List", {"--json", "list"}, 0, "device"},
    JsonRun{"RefusedWrite", {"--json", "write", "IMAGE"}, 76, "page error"},
    JsonRun{"Info", {"--json", "info", "IMAGE"}, 0, "info"},
    JsonRun{"UnknownSerial", {"--json", "--serial", "NOPE", "list"}, 69, "end"},
    JsonRun{"BadCommandLine", {"--json", "frobnicate"}, 64, "end"}),
    test::CaseName{});
// clang-format on

} // namespace
} // namespace corvale::cli
