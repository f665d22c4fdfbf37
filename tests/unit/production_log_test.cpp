// SPDX-License-Identifier: MIT
#include "session/ProductionLog.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"
#include "version/Version.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

namespace corvale {
namespace {

using Json = nlohmann::json;

std::vector<Json> Records(const std::string& text) {
    std::vector<Json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        records.push_back(Json::parse(line)); // throws, failing the test, on a torn line
    }
    return records;
}

const std::string kRecord = R"({"time":"2026-12-17T10:00:00.000Z","result":"done","exit_code":0})";

// What a log holds when it is opened: kept as it is, its torn last record
// cut off, or refused untouched as no log of ours.
struct LogEndCase {
    const char* name;
    std::string before;
    bool opens;
    std::string kept; // what stays before the next record, when it opens
};

class LogEnd : public ::testing::TestWithParam<LogEndCase> {};

TEST_P(LogEnd, IsKeptCutOrRefused) {
    const LogEndCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.Write("line.log", test::Bytes(c.before.begin(), c.before.end()));

    auto log = ProductionLog::Open(path);

    ASSERT_EQ(static_cast<bool>(log), c.opens);
    if (!c.opens) {
        EXPECT_NE(log.error().find("not a production log"), std::string::npos) << log.error();
        EXPECT_EQ(test::ReadText(path), c.before);
        return;
    }
    // What was cut off, and a line end given back to a record that had lost it.
    EXPECT_EQ((*log)->TornBytesDropped() + (*log)->PaddingDropped() + c.kept.size(),
              c.before.size() + ((*log)->LineEndAdded() ? 1 : 0));
    ASSERT_TRUE((*log)->Append(nlohmann::ordered_json{{"board", 1}}));
    EXPECT_EQ(test::ReadText(path), c.kept + "{\"board\":1}\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, LogEnd, ::testing::Values(
    LogEndCase{"New", "", true, ""},
    LogEndCase{"WholeRecords", kRecord + "\n" + kRecord + "\n", true, kRecord + "\n" + kRecord + "\n"},
    LogEndCase{"WindowsLineEnds", kRecord + "\r\n", true, kRecord + "\r\n"},
    LogEndCase{"TornLastRecord", kRecord + "\n" + R"({"time":"2026-12-1)", true, kRecord + "\n"},
    LogEndCase{"OnlyATornRecord", "{\"ti", true, ""},
    // A whole record is a record, its line end lost or not: never cut.
    LogEndCase{"LastRecordWithoutItsLineEnd", kRecord + "\n" + kRecord, true, kRecord + "\n" + kRecord + "\n"},
    LogEndCase{"LastRecordWithoutItsLineEndThenNulBytes", kRecord + std::string(50, '\0'), true, kRecord + "\n"},
    // What a file system or an editor leaves after the last record: cut as
    // a torn line is. A power cut can leave the size grown and the data
    // never written: NUL bytes, after a whole record or a torn one, or
    // nothing but them.
    LogEndCase{"BlankLineAfterTheLast", kRecord + "\n\n", true, kRecord + "\n"},
    LogEndCase{"BlankWindowsLines", kRecord + "\r\n\r\n\r\n", true, kRecord + "\r\n"},
    LogEndCase{"LinesOfSpacesAndTabs", kRecord + "\n \n\t\t\n  ", true, kRecord + "\n"},
    LogEndCase{"NulBytesAfterTheLast", kRecord + "\n" + std::string(4096 + 17, '\0'), true, kRecord + "\n"},
    LogEndCase{"NulBytesAfterATornRecord", kRecord + "\n{\"time\":\"20" + std::string(300, '\0'), true,
               kRecord + "\n"},
    LogEndCase{"NothingButNulBytes", std::string(512, '\0'), true, ""},
    LogEndCase{"NulBytesAfterNoRecord", "my notes\n" + std::string(40, '\0'), false, ""},
    LogEndCase{"FirmwareGivenByMistake", std::string("\x00\x50\x00\x20\xC1\x41\x00\x08", 8), false, ""},
    LogEndCase{"TextThatIsNoLog", "Memory Configuration\n", false, ""},
    LogEndCase{"LastLineNoRecord", kRecord + "\n{not json}\n", false, ""},
    LogEndCase{"TornLineTooLongForARecord", std::string("{").append(70000, 'x'), false, ""},
    // Only a record's beginning after a record is torn: anything else is
    // someone's file, left as it is.
    LogEndCase{"TornAfterNotes", "my notes\n{\"ti", false, ""},
    LogEndCase{"AnyJsonIsNoRecord", "{\"a\":1}\n", false, ""},
    LogEndCase{"TornAfterAnyJson", "{\"a\":1}\n{\"b\":2", false, ""},
    LogEndCase{"TornNoRecordAfterARecord", kRecord + "\n{\"b\":2", false, ""},
    // No line end at all, yet more than one record's beginning: whole
    // records are in it, never cut as one torn line.
    LogEndCase{"LinesEndedByBareCarriageReturns", kRecord + "\r" + kRecord + "\r", false, ""},
    LogEndCase{"RecordThenTornWithNoLineBetween", kRecord + "{\"time\":\"2026-12-1", false, ""}),
    test::CaseName{});
// clang-format on

// Several writers on one log (threads of one run, or runs of their own)
// never write into each other's records.
TEST(ProductionLogWriters, TakeTurnsLineByLine) {
    test::TempDir dir;
    const std::string path = dir.PathOf("line.log");
    auto first = ProductionLog::Open(path);
    auto second = ProductionLog::Open(path);
    ASSERT_TRUE(first && second);

    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        ProductionLog& log = writer % 2 == 0 ? **first : **second;
        writers.emplace_back([&log, writer] {
            for (int board = 0; board < 25; ++board) {
                ASSERT_TRUE(log.Append(nlohmann::ordered_json{
                    {"writer", writer}, {"board", board}, {"padding", std::string(300, 'p')}}));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    const std::vector<Json> records = Records(test::ReadText(path));
    ASSERT_EQ(records.size(), 100u);
    std::vector<int> boardsOf(4, 0);
    for (const Json& record : records) {
        // Each writer's boards in its own order: nothing lost or reordered.
        EXPECT_EQ(record.at("board"), boardsOf[record.at("writer").get<std::size_t>()]++);
    }
}

// Runs of a line that start together after a power cut, on one log: the
// board a killed run left open is ended once, not once by each of them.
TEST(ProductionLogWriters, EndABoardLeftOpenOnceHoweverManyOpenTheLog) {
    test::TempDir dir;
    const std::string path = dir.PathOf("line.log");
    {
        auto killed = ProductionLog::Open(path);
        ASSERT_TRUE(killed);
        // A process id no system gives out: its run is over.
        for (int board = 0; board < 40; ++board) {
            // Appended, not "..." + to_string(): GCC 12 at -O3 (the Windows
            // build) takes that for an overlapping copy (-Wrestrict).
            std::string device = "/dev/hidraw";
            device += std::to_string(board);
            std::string serial = "S";
            serial += std::to_string(board);
            ASSERT_TRUE((*killed)->Append(BoardStartRecord(
                RecordOrigin{"station-3", "2147483646@2026-12-17T10:00:00.000Z", "fw.bin", nullptr},
                device, serial, std::chrono::system_clock::now())));
        }
    }
    std::vector<std::unique_ptr<ProductionLog>> runs;
    for (int run = 0; run < 4; ++run) {
        auto log = ProductionLog::Open(path);
        ASSERT_TRUE(log);
        runs.push_back(std::move(*log));
    }
    std::atomic<int> told{0};
    std::vector<std::thread> starting;
    for (const auto& log : runs) {
        starting.emplace_back([&log, &told] {
            EXPECT_TRUE(log->EndBoardsLeftOpen("station-3", [&told](const BoardLeftOpen&) { ++told; }));
        });
    }
    for (std::thread& run : starting) {
        run.join();
    }

    std::map<std::string, int> ends; // by serial
    for (const Json& record : Records(test::ReadText(path))) {
        if (record.at("record") == "end") {
            ++ends[record.at("serial").get<std::string>()];
            EXPECT_EQ(record.at("result"), "interrupted");
        }
    }
    EXPECT_EQ(ends.size(), 40u);
    for (const auto& [serial, count] : ends) {
        EXPECT_EQ(count, 1) << serial;
    }
    EXPECT_EQ(told.load(), 40);
}

// A disk that fills up during a record: the append fails, and the part of
// the record that got out is taken back.
class FullDisk final : public AppendOnlyFile {
public:
    explicit FullDisk(std::string& bytes, std::size_t room) : bytes_(bytes), room_(room) {}
    Expected<std::uint64_t, std::string> Size() override { return bytes_.size(); }
    Expected<std::string, std::string> ReadAt(std::uint64_t offset, std::size_t length) override {
        return bytes_.substr(static_cast<std::size_t>(offset), length);
    }
    Expected<void, std::string> Truncate(std::uint64_t size) override {
        bytes_.resize(static_cast<std::size_t>(size));
        return {};
    }
    Expected<void, std::string> AppendDurably(std::string_view bytes) override {
        const std::size_t fits = std::min(bytes.size(), room_ - std::min(room_, bytes_.size()));
        bytes_.append(bytes.substr(0, fits));
        if (fits < bytes.size()) {
            return Unexpected{std::string("No space left on device")};
        }
        return {};
    }

private:
    void LockAll() override {}
    void UnlockAll() override {}
    std::string& bytes_;
    std::size_t room_;
};

TEST(ProductionLogOnAFullDisk, FailsTheRecordAndLeavesWholeRecordsOnly) {
    std::string disk = kRecord + "\n";
    auto log = ProductionLog::Over(std::make_unique<FullDisk>(disk, disk.size() + 40));
    ASSERT_TRUE(log);

    const auto appended = (*log)->Append(nlohmann::ordered_json{{"padding", std::string(60, 'p')}});

    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), "No space left on device");
    EXPECT_EQ(disk, kRecord + "\n");
}

TEST(ProductionRecord, SaysWhenWhereWhatWhichAndHow) {
    FirmwareImage image;
    const test::Bytes bytes{1, 2, 3, 4};
    ASSERT_TRUE(image.LoadBytes(bytes, "fw.bin"));
    const Json end{{"event", "end"},
                   {"command", "write"},
                   {"result", "failed"},
                   {"exit_code", 76},
                   {"error", "page 3: refused by the device"},
                   {"page", 3},
                   {"pages", 9},
                   {"seconds", 0.5},
                   {"path", "/dev/hidraw2"},
                   {"hint", "not kept"},
                   {"elapsed", 1.5}};
    const auto when =
        std::chrono::system_clock::time_point{} + std::chrono::milliseconds(86'401'234);

    const nlohmann::ordered_json record =
        BoardRecord(RecordOrigin{"station-3", "42@1970-01-02T00:00:00.000Z", "fw.bin", &image},
                    end, "A1", when);

    EXPECT_EQ(record.dump(),
              R"({"time":"1970-01-02T00:00:01.234Z","host":"station-3",)"
              R"("run":"42@1970-01-02T00:00:00.000Z","version":")" +
                  std::string(VersionText()) +
                  R"(","file":"fw.bin","format":"raw","length":4,"crc32":)" +
                  std::to_string(Crc32(bytes)) +
                  R"(,"serial":"A1","path":"/dev/hidraw2","record":"end","result":"failed",)"
                  R"("exit_code":76,)"
                  R"("error":"page 3: refused by the device","page":3,"pages":9,"seconds":0.5})");
}

} // namespace
} // namespace corvale
