// SPDX-License-Identifier: MIT
// `station`: a line of boards plugged in and pulled out over time, each
// written once per plug, its record kept, and the totals after Ctrl-C. (How
// the line is stopped, signal by signal, is in cli_process_test.cpp.)
#include "tests/support/ImageFiles.h"
#include "CorvaleFlashTest.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace corvale::cli {
namespace {

using namespace flash_test;

// A station writes each board as it is plugged in, several at once, once
// per plug however often the bus changes meanwhile, keeps a record of each,
// and after Ctrl-C gives the totals, and the stop's code since a board
// failed.
TEST_F(CorvaleFlash, StationWritesEachBoardOnceAsItComes) {
    const auto now = SimulatedHid::Clock::now();
    std::vector<VirtualDevice*> boards{&device};
    for (int i = 1; i <= 3; ++i) {
        // Appended, not "..." + to_string(): GCC 12 at -O3 (the Windows build)
        // takes that for an overlapping copy (-Wrestrict).
        std::string path = "/dev/hidraw";
        path += std::to_string(3 + i);
        std::string serial = "S";
        serial += std::to_string(i);
        boards.push_back(&hid.AddDevice(path, kCorvaleIds, serial));
        hid.Schedule(path, now + std::chrono::milliseconds{100 * i});
    }
    boards[2]->AddFault({Kind::RefusePage, 1});
    const std::string log = dir.PathOf("line.log");
    const Bytes image = test::RandomBytes(100, 8);
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 4);

    const int code = Run({"--jobs", "2", "--log", log, "station", dir.Write("a.bin", image)});
    operatorAtTheLine.join();

    EXPECT_EQ(code, 130);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i]->EndOfTransferCount(), i == 2 ? 0u : 1u) << i;
        if (i != 2) {
            EXPECT_EQ(boards[i]->RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize)) << i;
        }
    }
    std::map<std::string, int> codes;
    for (const Json& record : EndRecords(log)) {
        codes[record.at("path")] = record.at("exit_code");
    }
    EXPECT_EQ(codes,
              (std::map<std::string, int>{
                  {kPath, 0}, {"/dev/hidraw4", 0}, {"/dev/hidraw5", 76}, {"/dev/hidraw6", 0}}));
    const Lines lines = Out();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Board S2 (/dev/hidraw5): failed in ") &&
               line.ends_with(" s: page 1: refused by the device.");
    }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Station: 3 done, 1 failed, ", 0), 0u) << lines.back();
}

// A line of 50 boards coming over time, 8 written at once, a few faulty in
// each way a board fails on a line and a few running their application:
// each board written once, the totals right, and one record a board that
// says what that board received.
TEST_F(CorvaleFlash, StationLineOfFiftyBoardsKeepsARecordOfEach) {
    const std::unique_ptr<SimulatedHid> line =
        UseLine("arrivals:50/20ms,refuse:3@5,refuse:7@17,silent:2@11,silent:4@29,vanish:1@23,"
                "vanish:6@41,app:100ms@30-34,app:50ms@45");
    struct Failure {
        int code;
        int page;
        unsigned accepted; // a silent board takes its last page without answering
    };
    const std::map<unsigned, Failure> failing{{5, {76, 3, 3}},  {17, {76, 7, 7}}, {11, {74, 2, 3}},
                                              {29, {74, 4, 5}}, {23, {74, 1, 1}}, {41, {74, 6, 6}}};
    const Bytes image = test::RandomBytes(320, 12); // 10 pages
    const std::string log = dir.PathOf("line.log");
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 50);

    const int code = Run({"--jobs", "8", "--timeout", "300", "--enter-bootloader", "--log", log,
                          "station", dir.Write("fw.bin", image)});
    operatorAtTheLine.join();

    EXPECT_EQ(code, 130) << "boards failed: the stop's code";
    const Lines told = Out();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().rfind("Station: 44 done, 6 failed, ", 0), 0u) << told.back();
    const Bytes written = test::ZeroPaddedToPages(image, kPageSize);
    std::map<std::string, int> records; // serial: how many
    for (const Json& record : EndRecords(log)) {
        const std::string text = record.dump();
        const std::string serial = record.at("serial");
        ++records[serial];
        const auto board = static_cast<unsigned>(std::stoul(serial.substr(3)));
        const VirtualDevice& got = *line->DeviceAt("simulated:" + std::to_string(board));
        EXPECT_EQ(record.at("length"), 320);
        EXPECT_EQ(record.at("crc32"), Crc32(image));
        EXPECT_EQ(record.at("path"), "simulated:" + std::to_string(board));
        if (const auto fails = failing.find(board); fails != failing.end()) {
            EXPECT_EQ(record.at("result"), "failed") << text;
            EXPECT_EQ(record.at("exit_code"), fails->second.code) << text;
            EXPECT_EQ(record.at("page"), fails->second.page) << text;
            EXPECT_EQ(got.EndOfTransferCount(), 0u) << text;
            EXPECT_EQ(got.PagesAccepted(), fails->second.accepted) << text;
        } else {
            EXPECT_EQ(record.at("result"), "done") << text;
            EXPECT_EQ(record.at("exit_code"), 0) << text;
            EXPECT_EQ(got.EndOfTransferCount(), 1u) << text;
            EXPECT_EQ(got.RebuiltImage(), written) << text;
        }
    }
    EXPECT_EQ(records.size(), 50u);
    for (const auto& [serial, count] : records) {
        EXPECT_EQ(count, 1) << serial;
    }
}

// Ctrl-C with boards still waiting for a slot: the board in progress is
// finished, those waiting are told as not written, and the run is no
// success.
TEST_F(CorvaleFlash, StationStoppedWithBoardsQueuedSaysSoAndIsNoSuccess) {
    const std::unique_ptr<SimulatedHid> line = UseLine("devices:4,slow:5ms");
    const std::string log = dir.PathOf("line.log");
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 1);

    const int code = Run({"--jobs", "1", "--json", "--log", log, "station",
                          dir.Write("a.bin", test::RandomBytes(320, 3))});
    operatorAtTheLine.join();

    EXPECT_EQ(code, 130);
    const Json end = Events().back();
    EXPECT_EQ(end.at("event"), "end");
    const int done = end.at("done");
    EXPECT_EQ(end.at("not_written"), 4 - done) << end.dump();
    EXPECT_GE(done, 1) << end.dump();
    EXPECT_EQ(end.at("error"), "stopped with boards not done: " + std::to_string(4 - done) +
                                   " not written; each board's own line says why")
        << end.dump();
    // Each board left queued is told and recorded, as not written.
    std::set<std::string> notWritten;
    for (const Json& event : Events()) {
        if (event.at("event") == "board" && event.at("result") == "not written") {
            EXPECT_TRUE(event.at("exit_code").is_null()) << event.dump();
            notWritten.insert(event.at("serial"));
        }
    }
    std::set<std::string> recorded;
    for (const Json& record : EndRecords(log)) {
        if (record.at("result") == "not written") {
            recorded.insert(record.at("serial"));
        }
    }
    EXPECT_EQ(notWritten.size(), static_cast<std::size_t>(4 - done));
    EXPECT_EQ(recorded, notWritten);
}

// A rate needs two boards: a line of one board gives none, on the screen and
// in its end event, rather than one board's own speed.
TEST_F(CorvaleFlash, StationOfOneBoardGivesNoRateAndNoEmptyError) {
    const std::string log = dir.PathOf("line.log");
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 1);

    const int code = Run({"--log", log, "station", dir.Write("a.bin", test::RandomBytes(100, 4))});
    operatorAtTheLine.join();

    EXPECT_EQ(code, 0);
    ASSERT_FALSE(Out().empty());
    EXPECT_EQ(Out().back(), "Station: 1 done, 0 failed.");
    out.str("");
    err.str("");
    std::thread again = CtrlCOnceLogged(log, 2);
    EXPECT_EQ(Run({"--json", "--log", log, "station", dir.Write("b.bin", test::RandomBytes(100, 5))}), 0);
    again.join();
    const Json end = Events().back();
    EXPECT_TRUE(end.at("boards_a_minute").is_null()) << end.dump();
    // A board done has no error, not an empty one.
    const std::vector<Json> events = Events();
    const auto board = std::find_if(events.begin(), events.end(),
                                    [](const Json& event) { return event.at("event") == "board"; });
    ASSERT_NE(board, events.end());
    EXPECT_EQ(board->at("result"), "done");
    EXPECT_FALSE(board->contains("error")) << board->dump();
}

// With --enter-bootloader a board's line gives its write's seconds and its
// restart's apart, the very figures of its record.
TEST_F(CorvaleFlash, StationLineAndRecordGiveTheSameSeconds) {
    const std::unique_ptr<SimulatedHid> line = UseLine("devices:1,app:150ms,slow:2ms");
    const std::string log = dir.PathOf("line.log");
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 1);

    EXPECT_EQ(Run({"--enter-bootloader", "--log", log, "station",
                   dir.Write("a.bin", test::RandomBytes(640, 3))}),
              0);
    operatorAtTheLine.join();

    const std::vector<Json> ends = EndRecords(log);
    ASSERT_EQ(ends.size(), 1u);
    const auto seconds = [](const Json& value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", value.get<double>());
        return std::string(text);
    };
    ASSERT_TRUE(ends[0].contains("restart_seconds")) << ends[0].dump();
    EXPECT_GE(ends[0].at("restart_seconds").get<double>(), 0.15);
    const std::string said = "Board SIM0000 (simulated:0): done in " +
                             seconds(ends[0].at("seconds")) + ", after a restart of " +
                             seconds(ends[0].at("restart_seconds")) + ".";
    const Lines lines = Out();
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said;
}

// A board pulled out on its schedule while it is written: its link fails
// as a real one does, and the board is failed, never told done.
TEST_F(CorvaleFlash, StationBoardPulledOutMidWriteFails) {
    const std::unique_ptr<SimulatedHid> line = UseLine("arrivals:1/0ms/300ms,slow:5ms");
    const std::string log = dir.PathOf("line.log");
    std::thread operatorAtTheLine = CtrlCOnceLogged(log, 1);

    const int code = Run({"--log", log, "station", dir.Write("a.bin", test::RandomBytes(3200, 3))});
    operatorAtTheLine.join();

    EXPECT_EQ(code, 130);
    const std::vector<Json> ends = EndRecords(log);
    ASSERT_EQ(ends.size(), 1u);
    const Json& record = ends.front();
    EXPECT_EQ(record.at("result"), "failed");
    EXPECT_NE(record.at("error").get<std::string>().find("the device is gone"), std::string::npos)
        << record.dump();
    EXPECT_EQ(line->DeviceAt("simulated:0")->EndOfTransferCount(), 0u);
}

} // namespace
} // namespace corvale::cli
