// SPDX-License-Identifier: MIT
// The production record of --log: JSON lines, each made durable before
// what it records goes on. A board gets a start record before its first
// page and an end record (how it ended) before it is told done; boards a
// station never took get an end record alone. A crash or a power cut
// leaves whole records and at most one torn last line, which the next run
// cuts off before it appends; a board whose run was killed keeps its start
// record alone, and the next run on that host names it and ends it.
#pragma once

#include "base/Expected.h"
#include "image/FirmwareImage.h"
#include "session/AppendOnlyFile.h"
#include "session/BoardSession.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvale {

// A board that a run of this host started and never ended: the run was
// killed, or the machine lost power.
struct BoardLeftOpen {
    std::string serial;  // empty: none
    std::string path;
    std::string started; // its start record's time
    std::string run;
};

// Why a log could not be taken: the error names the log and the system's
// reason. A log that cannot be opened or read is left as it was; one that
// could not be written was being mended.
struct LogFailure {
    enum class Kind { CannotOpen, CannotRead, CannotWrite };
    Kind kind;
    std::string error;
};

class ProductionLog {
public:
    // Opens (creating) the log at `path`. A file that is not such a log (its
    // last line no record: a firmware file given by mistake, say) is
    // refused untouched, as is a file that cannot be opened for appending.
    static Expected<std::unique_ptr<ProductionLog>, std::string> Open(const std::string& path);
    // Over a file already open (the tests' failing disks).
    static Expected<std::unique_ptr<ProductionLog>, std::string>
    Over(std::unique_ptr<AppendOnlyFile> file);

    // Appends `record` as one line; the reason when it is not on the disk.
    // Boards end on threads of their own: appends take turns.
    Expected<void, std::string> Append(const nlohmann::ordered_json& record);

    // Whether a record could not be written: a run takes no new board then.
    bool Failed() const { return failed_; }

    // Bytes of a torn last record cut off when the log was opened (0: none).
    std::uint64_t TornBytesDropped() const { return tornBytesDropped_; }
    // Bytes of padding after the last record (blank lines, NUL bytes) cut
    // off when the log was opened (0: none).
    std::uint64_t PaddingDropped() const { return paddingDropped_; }
    // Whether the last record, whole but for its line end, was given one
    // when the log was opened.
    bool LineEndAdded() const { return lineEndAdded_; }

    // Each board a run of `host` started and never ended, that run gone
    // (killed, a power cut), among the last few megabytes of the log: its
    // end record, `interrupted` with no exit code, after `leftOpen` heard of
    // it. The search and the appends hold the file's lock as one: runs
    // opening the log at once never end a board twice. The error is the
    // system's reason.
    Expected<void, LogFailure> EndBoardsLeftOpen(const std::string& host,
                                                 const std::function<void(const BoardLeftOpen&)>& leftOpen);

private:
    explicit ProductionLog(std::unique_ptr<AppendOnlyFile> file) : file_(std::move(file)) {}
    // Under the file's lock: cuts padding and a torn last line off, refuses
    // a file whose end is no record of ours (then it is left untouched).
    // Gives the log's size after, and what was cut.
    struct Repair {
        std::uint64_t size;
        std::uint64_t dropped;
        std::uint64_t padding = 0;
        bool lineEndAdded = false;
    };
    Expected<Repair, std::string> RepairEnd(bool checkLastRecord);
    // With mutex_ and the file's lock held: the start records that no end
    // record of the same run and path follows, and one record appended.
    Expected<std::vector<nlohmann::ordered_json>, std::string> StartedNeverEndedHeld();
    Expected<void, std::string> AppendHeld(const nlohmann::ordered_json& record);
    // How many bytes at the end of a file of `size` bytes are padding: NUL
    // bytes (what a file system can leave after a power cut: the size grew,
    // the data never came) and blank lines, the last record's own line end
    // not counted.
    Expected<std::uint64_t, std::string> PaddingAtEnd(std::uint64_t size);

    std::mutex mutex_;
    std::unique_ptr<AppendOnlyFile> file_;
    std::uint64_t tornBytesDropped_ = 0;
    std::uint64_t paddingDropped_ = 0;
    bool lineEndAdded_ = false;
    std::atomic<bool> failed_{false};
};

// What a record says of the run as a whole: its host, the run, the tool,
// the image.
struct RecordOrigin {
    std::string host;
    std::string run; // RunName()
    std::string file; // as given ("-": standard input)
    const FirmwareImage* image = nullptr;
};

// This run's name in the records, the same for all of them: its process
// and when it began ("4711@2026-12-18T14:00:00.000Z").
std::string RunName();
// The process id in a run's name; 0 when it has none.
long ProcessOfRun(const std::string& run);

// One board's end record: `end` is the board's end event (result, exit
// code, error, page, pages, seconds, path), `serial` its serial number
// (empty: none), `when` the time it ended.
nlohmann::ordered_json BoardRecord(const RecordOrigin& origin, const nlohmann::json& end,
                                   const std::string& serial,
                                   std::chrono::system_clock::time_point when);
// A board's start record, appended before its first page.
nlohmann::ordered_json BoardStartRecord(const RecordOrigin& origin, const std::string& path,
                                        const std::string& serial,
                                        std::chrono::system_clock::time_point when);

// A production log as the records of each board a run writes.
class ProductionRecords final : public BoardRecords {
public:
    ProductionRecords(ProductionLog& log, RecordOrigin origin)
        : log_(log), origin_(std::move(origin)) {}
    Expected<void, std::string> Started(const std::string& path,
                                        const std::string& serial) override {
        return log_.Append(BoardStartRecord(origin_, path, serial, std::chrono::system_clock::now()));
    }
    Expected<void, std::string> Ended(const nlohmann::json& end,
                                      const std::string& serial) override {
        return log_.Append(BoardRecord(origin_, end, serial, std::chrono::system_clock::now()));
    }

private:
    ProductionLog& log_;
    const RecordOrigin origin_;
};

// What the opening of a log found, told as it goes.
struct LogOpeningNotes {
    // The log is open, what an end left by a crash or a power cut held cut
    // off (the log's PaddingDropped and TornBytesDropped say how much).
    std::function<void(const ProductionLog&)> opened;
    // A board left open, just before its end record is appended.
    std::function<void(const BoardLeftOpen&)> leftOpen;
};

// The log at `path`, opened before any board is touched, and each board a
// run of `host` left open given its end record: `interrupted`, with no
// exit code.
Expected<std::unique_ptr<ProductionLog>, LogFailure>
OpenProductionLog(const std::string& path, const std::string& host, const LogOpeningNotes& notes);

// "2026-12-17T22:40:01.123Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

} // namespace corvale
