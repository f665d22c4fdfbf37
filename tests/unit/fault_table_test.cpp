// SPDX-License-Identifier: MIT
// The faults of tests/data/faults (in the simulation's names) through the
// transfer itself, corvale-flash and the window: each ends where the table
// says, with the lines, the error and the advice it states, and never as a
// success. web/tests/faults.test.mjs runs the page over the same table.
#include "cli/CorvaleFlash.h"
#include "image/FirmwareImage.h"
#include "session/Write.h"
#include "sim/Simulation.h"
#include "tests/support/PageLines.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/RecordingView.h"
#include "ui/Unit1.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace corvale {
namespace {

using namespace std::chrono_literals;

// Shared by the link, by the --timeout argument and by the {timeout} placeholder of the expected
// errors, so a change here moves all three together.
constexpr auto kTimeout = 300ms;
// Tied by hand to kImage: 100 bytes at 32 a page make three full pages and one of 4 bytes. An
// image of another length needs another count here.
constexpr std::uint32_t kPages = 4;

struct FaultCase {
    // Ends up in the test's name and in the names of the files written, so it has to be unique in
    // the table and use only characters GoogleTest allows in a test name.
    std::string name;
    std::string faults;
    // Pages count from 0, so the number serves twice: stopping at page 2 means that pages 0 and 1,
    // two pages, were accepted.
    std::optional<std::uint32_t> stopsAt; // nullopt: written whole
    int exitCode = 0;
    std::string error;
    std::string hint; // how the advice starts
};

// Runs while the suites are instantiated, before any test body, so a table that is missing or does
// not parse throws there and not inside one test.
std::vector<FaultCase> Cases() {
    std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/data/faults/cases.json");
    std::vector<FaultCase> cases;
    for (const nlohmann::json& row : nlohmann::json::parse(in)) {
        // `at` throws when a row lacks the key, while an absent error or hint becomes an empty
        // text, as suits a row that is written whole.
        FaultCase c{row.at("name"), row.at("faults"), std::nullopt, row.at("exit_code"),
                    row.value("error", ""), row.value("hint", "")};
        if (!row.at("stops_at").is_null()) {
            c.stopsAt = row.at("stops_at").get<std::uint32_t>();
        }
        const std::string placeholder = "{timeout}";
        // Only the first placeholder of an error is filled in, with the bare number: "{timeout}"
        // becomes "300".
        if (const auto at = c.error.find(placeholder); at != std::string::npos) {
            c.error.replace(at, placeholder.size(), std::to_string(kTimeout.count()));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Four pages, the last one partial.
const std::vector<std::uint8_t> kImage = [] {
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte 18 is 129, a UTF-8 continuation byte with no lead byte before it, so the content
        // cannot pass for text and loads as a raw image.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}();

// Each call parses the row and builds a new bus, so the reports and end commands counted on its
// device belong to one test.
std::unique_ptr<SimulatedHid> BusOf(const FaultCase& c) {
    const auto plan = ParseSimulation(c.faults);
    EXPECT_TRUE(plan.has_value()) << c.faults;
    return MakeSimulatedBus(*plan);
}

// What every front end logs: the device found, each page accepted, and the
// page it stopped at.
std::vector<std::string> LinesOf(const FaultCase& c) {
    // For a row that stops at 2 this gives the found line, the lines of two accepted pages and
    // "Page write error: 2/4"; for a whole write, the lines of all four pages and no error.
    std::vector<std::string> lines{"Corvale found."};
    const std::vector<std::string> pages = test::PageLines(c.stopsAt.value_or(kPages), kPages);
    lines.insert(lines.end(), pages.begin(), pages.end());
    if (c.stopsAt) {
        lines.push_back("Page write error: " + std::to_string(*c.stopsAt) + "/" +
                        std::to_string(kPages));
    }
    return lines;
}

// A newline at the end adds no empty last line, and an empty text gives no lines at all.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, TheTransferEndsWhereTheTableSays) {
    const FaultCase& c = GetParam();
    const auto bus = BusOf(c);
    const std::unique_ptr<HidLink> link = bus->NewLink();
    link->SetTimeout(kTimeout);
    ASSERT_TRUE(link->Open("simulated:0"));
    FirmwareImage image;
    ASSERT_TRUE(image.LoadBytes(kImage, "fw.bin", {}));
    test::RecordingObserver observer;

    const WriteOutcome outcome =
        WriteImage(*link, image, observer, "with --timeout MS", "write it with --enter-bootloader");

    EXPECT_EQ(outcome.Completed(), !c.stopsAt.has_value());
    EXPECT_EQ(outcome.result.pagesAccepted, c.stopsAt.value_or(kPages));
    EXPECT_EQ(outcome.explanation.error, c.error);
    // A prefix test: rfind from position 0 can match only at the start. An empty hint in the table
    // matches whatever advice is given.
    EXPECT_EQ(outcome.explanation.hint.rfind(c.hint, 0), 0u) << outcome.explanation.hint;
    const VirtualDevice& device = *bus->DeviceAt("simulated:0");
    EXPECT_EQ(device.EndOfTransferCount(), c.stopsAt ? 0u : 1u);
    // Nothing past the page it stopped at goes out.
    for (const Report& report : device.ReceivedReports()) {
        // Byte 1 is the command, bytes 2 and 3 the page number, low byte first. The limit includes
        // the stopping page itself, since that page may have gone out before it failed.
        if (report[1] == kCmdWritePage) {
            EXPECT_LE(report[2] | (report[3] << 8), static_cast<int>(c.stopsAt.value_or(kPages)));
        }
    }
}

TEST_P(FaultTable, CorvaleFlashEndsWhereTheTableSays) {
    const FaultCase& c = GetParam();
    const std::string file = ::testing::TempDir() + "fault-table-" + c.name + ".bin";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the program opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(kImage.data()), static_cast<std::streamsize>(kImage.size()));
    const std::vector<std::string> arguments{"--simulate=" + c.faults, "--timeout",
                                             std::to_string(kTimeout.count()), "write", file};
    const auto run = [&](std::vector<std::string> args, std::ostringstream& out) {
        std::ostringstream err;
        return cli::RunCorvaleFlash(args, cli::Console{out, err, false, false});
    };
    std::ostringstream text;
    EXPECT_EQ(run(arguments, text), c.exitCode);
    std::vector<std::string> lines = Split(text.str());
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin()); // "Image: raw, 100 bytes, 4 pages."
    std::vector<std::string> expected = LinesOf(c);
    if (!c.stopsAt) {
        // A success prints one line more, whose end is not fixed. Its start is checked and the
        // line dropped, so that the rest can be compared exactly; the length comes first because
        // back() needs a line.
        ASSERT_EQ(lines.size(), expected.size() + 1);
        EXPECT_EQ(lines.back().rfind("Firmware written: 100 bytes in 4 pages, ", 0), 0u);
        lines.pop_back();
    }
    EXPECT_EQ(lines, expected);

    std::ostringstream json;
    std::vector<std::string> withJson = arguments;
    withJson.insert(withJson.begin(), "--json");
    EXPECT_EQ(run(withJson, json), c.exitCode);
    // Each line of the output is taken by itself and only the last is parsed, as it carries the
    // result.
    const nlohmann::json end = nlohmann::json::parse(Split(json.str()).back());
    EXPECT_EQ(end.value("result", ""), c.stopsAt ? "failed" : "done");
    // A missing field reads as empty, like a missing one in the table, so a row written whole also
    // checks that no error is reported.
    EXPECT_EQ(end.value("error", ""), c.error);
    EXPECT_EQ(end.value("hint", "").rfind(c.hint, 0), 0u) << end.dump();
}

// The window waits its fixed 5 s for an answer: its rows are those of a
// device that answers (the transfer's and corvale-flash's cover silence).
class WindowFaultTable : public ::testing::TestWithParam<FaultCase> {};

// Goes by the faults text and not by the row's name: a row with "silent" anywhere in its faults is
// left out.
std::vector<FaultCase> AnsweredCases() {
    std::vector<FaultCase> cases = Cases();
    std::erase_if(cases, [](const FaultCase& c) { return c.faults.find("silent") != std::string::npos; });
    return cases;
}

TEST_P(WindowFaultTable, TheWindowEndsWhereTheTableSays) {
    const FaultCase& c = GetParam();
    const auto bus = BusOf(c);
    test::RecordingView view;
    TForm1 form{view, *bus};
    const std::string file = ::testing::TempDir() + "fault-table-window-" + c.name + ".bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(kImage.data()), static_cast<std::streamsize>(kImage.size()));
    // Has to be set before the click, which finds here the file the user would have chosen.
    view.fileToChoose = file;

    form.Button3Click();

    // Checked straight after the click, so the handler must have carried the write to its end
    // before it returns.
    EXPECT_EQ(view.memo, LinesOf(c));
    // A failed write is told in the memo alone: no row, failing or not, may raise a message box.
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.position, static_cast<int>(c.stopsAt.value_or(kPages)));
}

const auto kRowName = [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; };
INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(Cases()), kRowName);
INSTANTIATE_TEST_SUITE_P(Faults, WindowFaultTable, ::testing::ValuesIn(AnsweredCases()), kRowName);

} // namespace
} // namespace corvale
