// SPDX-License-Identifier: MIT
#include "session/ProductionLog.h"

#include "image/Formats.h"
#include "session/Json.h"
#include "session/ThisMachine.h"
#include "version/Version.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace corvale {

namespace {

// A record is a few hundred bytes; a last line far longer is no record.
constexpr std::size_t kLongestRecord = 64 * 1024;

// Every record starts so: its time comes first.
constexpr std::string_view kRecordStart = R"({"time":")";

template <class Json> bool IsStartRecord(const Json& record) {
    return record.is_object() && record.value("record", std::string()) == "start";
}

template <class Json> bool IsEndRecord(const Json& record) {
    return record.is_object() && record.contains("result") && record.contains("exit_code");
}

bool IsRecord(const std::string& line) {
    if (!line.starts_with(kRecordStart)) {
        return false;
    }
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    return IsEndRecord(parsed) || IsStartRecord(parsed);
}

// How much of a log's end is searched for boards started and never ended:
// thousands of records, far more than a run has boards in progress, read
// in a moment however long the log has grown.
constexpr std::uint64_t kSearchedForOpenBoards = 4 * 1024 * 1024;

// A start and its end belong together when they name the same run and path.
std::string BoardKey(const nlohmann::ordered_json& record) {
    return record.value("run", std::string()) + '\n' + record.value("path", std::string());
}

// What a crash leaves of a record: its beginning, however short, and of
// one record alone. A record holds no raw control character, so a fragment
// with one (lines ended by a bare CR, a NUL inside) is no torn record; nor
// is one where a second record begins.
bool IsTornRecord(std::string_view fragment) {
    if (fragment.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos ||
        fragment.find(kRecordStart, 1) != std::string_view::npos) {
        return false;
    }
    return fragment.starts_with(kRecordStart) || kRecordStart.starts_with(fragment);
}

} // namespace

Expected<std::unique_ptr<ProductionLog>, std::string> ProductionLog::Open(const std::string& path) {
    auto file = AppendOnlyFile::Open(path);
    if (!file) {
        return Unexpected{file.error()};
    }
    return Over(std::move(*file));
}

Expected<std::unique_ptr<ProductionLog>, std::string>
ProductionLog::Over(std::unique_ptr<AppendOnlyFile> file) {
    std::unique_ptr<ProductionLog> log{new ProductionLog(std::move(file))};
    const AppendOnlyFile::Lock lock{*log->file_};
    const auto repaired = log->RepairEnd(true);
    if (!repaired) {
        return Unexpected{repaired.error()};
    }
    log->tornBytesDropped_ = repaired->dropped;
    log->paddingDropped_ = repaired->padding;
    log->lineEndAdded_ = repaired->lineEndAdded;
    return log;
}

Expected<std::uint64_t, std::string> ProductionLog::PaddingAtEnd(std::uint64_t size) {
    // Spaces and tabs too: a line of them is as blank as an empty one.
    constexpr std::string_view kPadding{"\0\r\n \t", 5};
    std::uint64_t run = 0;
    while (run < size) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size - run, 4096));
        const auto chunk = file_->ReadAt(size - run - length, length);
        if (!chunk) {
            return Unexpected{chunk.error()};
        }
        if (chunk->size() != length) {
            return Unexpected{std::string("its end could not be read")};
        }
        const std::string::size_type content = chunk->find_last_not_of(kPadding);
        if (content != std::string::npos) {
            run += length - content - 1;
            break;
        }
        run += length;
    }
    if (run == 0 || run == size) {
        return run;
    }
    // The last record keeps its own line end.
    const auto start = file_->ReadAt(size - run, 2);
    if (!start) {
        return Unexpected{start.error()};
    }
    const std::uint64_t lineEnd = start->starts_with("\r\n") ? 2 : start->starts_with("\n") ? 1 : 0;
    return run - lineEnd;
}

Expected<ProductionLog::Repair, std::string> ProductionLog::RepairEnd(bool checkLastRecord) {
    const auto fileSize = file_->Size();
    if (!fileSize) {
        return Unexpected{fileSize.error()};
    }
    if (*fileSize == 0) {
        return Repair{0, 0};
    }
    const auto padding = PaddingAtEnd(*fileSize);
    if (!padding) {
        return Unexpected{padding.error()};
    }
    // What the file holds before its padding, and how much of it stays.
    const std::uint64_t size = *fileSize - *padding;
    const auto cutTo = [&](std::uint64_t keep) -> Expected<Repair, std::string> {
        if (keep < *fileSize) {
            if (const auto cut = file_->Truncate(keep); !cut) {
                return Unexpected{cut.error()};
            }
        }
        return Repair{keep, size - keep, *padding};
    };
    if (size == 0) {
        return cutTo(0);
    }
    const std::size_t tailLength =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kLongestRecord + 1));
    const auto tail = file_->ReadAt(size - tailLength, tailLength);
    if (!tail) {
        return Unexpected{tail.error()};
    }
    if (tail->size() != tailLength) {
        return Unexpected{std::string("its end could not be read")};
    }
    const bool whole = tail->back() == '\n';
    // The last line: the whole record before the final line end, or the
    // torn one after the last line end.
    const std::string::size_type lineStart =
        whole ? tail->rfind('\n', tail->size() - 2) : tail->rfind('\n');
    const bool startsInTail = lineStart != std::string::npos || tailLength == size;
    const std::string last = lineStart == std::string::npos ? *tail : tail->substr(lineStart + 1);
    const char* notALog = "its last line is no record of corvale-flash: not a production log";
    if (!startsInTail || last.empty() || last.front() != '{') {
        return Unexpected{std::string(notALog)};
    }
    if (whole) {
        if (checkLastRecord && !IsRecord(last.substr(0, last.size() - 1))) {
            return Unexpected{std::string(notALog)};
        }
        return cutTo(size);
    }
    // A whole record that lost only its line end (an editor that drops the
    // last one, or the last byte lost to a power cut): it is kept, and its
    // line end given back, so that the next record starts a line of its own.
    if (IsRecord(last)) {
        auto kept = cutTo(size);
        if (!kept) {
            return kept;
        }
        if (const auto ended = file_->AppendDurably("\n"); !ended) {
            return Unexpected{ended.error()};
        }
        kept->lineEndAdded = true;
        ++kept->size;
        return kept;
    }
    // A record cut short by a crash, a power cut or a full disk: what was
    // appended in one write and did not all arrive. Only after a whole
    // record (or alone in the file): a torn line after something else may
    // be anything, and is not this program's to cut.
    if (!IsTornRecord(last)) {
        return Unexpected{std::string(notALog)};
    }
    if (checkLastRecord && lineStart != std::string::npos) {
        const std::string::size_type previous =
            lineStart == 0 ? std::string::npos : tail->rfind('\n', lineStart - 1);
        const bool previousInTail = previous != std::string::npos || tailLength == size;
        const std::string before =
            tail->substr(previous == std::string::npos ? 0 : previous + 1,
                         lineStart - (previous == std::string::npos ? 0 : previous + 1));
        if (!previousInTail || !IsRecord(before)) {
            return Unexpected{std::string(notALog)};
        }
    }
    return cutTo(size - last.size());
}

Expected<std::vector<nlohmann::ordered_json>, std::string> ProductionLog::StartedNeverEndedHeld() {
    std::string tail;
    {
        const auto size = file_->Size();
        if (!size) {
            return Unexpected{size.error()};
        }
        const std::uint64_t from = *size > kSearchedForOpenBoards ? *size - kSearchedForOpenBoards : 0;
        const auto read = file_->ReadAt(from, static_cast<std::size_t>(*size - from));
        if (!read) {
            return Unexpected{read.error()};
        }
        tail = std::move(*read);
        if (from > 0) {
            // From the first whole line on.
            const std::string::size_type first = tail.find('\n');
            tail.erase(0, first == std::string::npos ? tail.size() : first + 1);
        }
    }
    // In their own order: what is appended of one keeps its time first.
    std::map<std::string, nlohmann::ordered_json> open; // by BoardKey
    std::vector<std::string> order;               // the keys as their boards started
    for (std::size_t start = 0; start < tail.size();) {
        const std::size_t end = std::min(tail.find('\n', start), tail.size());
        const nlohmann::ordered_json record =
            nlohmann::ordered_json::parse(tail.substr(start, end - start), nullptr, false);
        start = end + 1;
        if (IsStartRecord(record)) {
            const std::string key = BoardKey(record);
            if (open.insert_or_assign(key, record).second) {
                order.push_back(key);
            }
        } else if (IsEndRecord(record) && record.contains("run")) {
            open.erase(BoardKey(record));
        }
    }
    std::vector<nlohmann::ordered_json> never;
    for (const std::string& key : order) {
        if (const auto found = open.find(key); found != open.end()) {
            never.push_back(std::move(found->second));
            open.erase(found);
        }
    }
    return never;
}

Expected<void, std::string> ProductionLog::Append(const nlohmann::ordered_json& record) {
    const std::lock_guard<std::mutex> turn{mutex_};
    const AppendOnlyFile::Lock lock{*file_};
    return AppendHeld(record);
}

Expected<void, std::string> ProductionLog::AppendHeld(const nlohmann::ordered_json& record) {
    // Another process on the same log may have died mid-record since.
    const auto repaired = RepairEnd(false);
    if (!repaired) {
        failed_ = true;
        return Unexpected{repaired.error()};
    }
    // File names need not be UTF-8; a stray byte must not cost the record.
    const std::string line =
        JsonText(record) + "\n";
    auto appended = file_->AppendDurably(line);
    if (!appended) {
        failed_ = true;
        // A full disk may have taken part of the line: the log keeps whole
        // records only, as far as the disk lets it.
        (void)file_->Truncate(repaired->size);
    }
    return appended;
}

std::string RunName() {
    static const std::string name =
        std::to_string(ThisProcessId()) + "@" + UtcTimestamp(std::chrono::system_clock::now());
    return name;
}

long ProcessOfRun(const std::string& run) {
    const std::string::size_type at = run.find('@');
    if (at == std::string::npos || at == 0) {
        return 0;
    }
    char* end = nullptr;
    const long id = std::strtol(run.c_str(), &end, 10);
    return end == run.c_str() + at ? id : 0;
}

Expected<std::unique_ptr<ProductionLog>, LogFailure>
OpenProductionLog(const std::string& path, const std::string& host, const LogOpeningNotes& notes) {
    auto log = ProductionLog::Open(path);
    if (!log) {
        return Unexpected{LogFailure{LogFailure::Kind::CannotOpen,
                                     "the production log cannot be opened for appending: " +
                                         path + ": " + log.error()}};
    }
    if (notes.opened) {
        notes.opened(**log);
    }
    if (const auto ended = (**log).EndBoardsLeftOpen(host, notes.leftOpen); !ended) {
        const LogFailure& failure = ended.error();
        return Unexpected{LogFailure{failure.kind,
                                     (failure.kind == LogFailure::Kind::CannotRead
                                          ? "the production log cannot be read: "
                                          : "the production log could not be written: ") +
                                         path + ": " + failure.error}};
    }
    return std::move(*log);
}

Expected<void, LogFailure>
ProductionLog::EndBoardsLeftOpen(const std::string& host,
                                 const std::function<void(const BoardLeftOpen&)>& leftOpen) {
    // One hold of the lock for the search and the appends: runs of a line
    // that start together after a power cut must not each end the same
    // board.
    const std::lock_guard<std::mutex> turn{mutex_};
    const AppendOnlyFile::Lock lock{*file_};
    // Boards a run of this host started and never ended, that run gone:
    // each gets the end record its run could not give it, so that the log
    // accounts for it once. A run of another host may still be going: its
    // boards are left alone.
    const auto started = StartedNeverEndedHeld();
    if (!started) {
        return Unexpected{LogFailure{LogFailure::Kind::CannotRead, started.error()}};
    }
    for (const nlohmann::ordered_json& start : *started) {
        const std::string run = start.value("run", std::string());
        if (start.value("host", std::string()) != host || ProcessRunning(ProcessOfRun(run))) {
            continue;
        }
        const BoardLeftOpen board{start.value("serial", std::string()),
                                  start.value("path", std::string()),
                                  start.value("time", std::string()), run};
        if (leftOpen) {
            leftOpen(board);
        }
        nlohmann::ordered_json end = start;
        end["time"] = UtcTimestamp(std::chrono::system_clock::now());
        end["record"] = "end";
        end["result"] = "interrupted";
        end["exit_code"] = nullptr; // no run of its own ended it
        end["error"] = "its run stopped without ending it (killed, a power cut, or its end record "
                       "could not be written); found by a "
                       "later run";
        end["started"] = board.started;
        if (const auto kept = AppendHeld(end); !kept) {
            return Unexpected{LogFailure{LogFailure::Kind::CannotWrite, kept.error()}};
        }
    }
    return {};
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[80]; // room for any int the format could be given
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

namespace {

// What every record starts with, in the order a person reads it: when and
// where, what, which board.
nlohmann::ordered_json RecordHead(const RecordOrigin& origin, const std::string& serial,
                                  std::chrono::system_clock::time_point when) {
    nlohmann::ordered_json record{{"time", UtcTimestamp(when)},
                                  {"host", origin.host},
                                  {"run", origin.run},
                                  {"version", VersionText()},
                                  {"file", origin.file}};
    if (origin.image != nullptr) {
        record["format"] = FormatName(origin.image->Format);
        record["length"] = origin.image->FileSize;
        record["crc32"] = Crc32(origin.image->Bytes());
    }
    record["serial"] = serial;
    return record;
}

} // namespace

nlohmann::ordered_json BoardRecord(const RecordOrigin& origin, const nlohmann::json& end,
                                   const std::string& serial,
                                   std::chrono::system_clock::time_point when) {
    nlohmann::ordered_json record = RecordHead(origin, serial, when);
    if (const auto path = end.find("path"); path != end.end()) {
        record["path"] = *path;
    }
    record["record"] = "end";
    for (const char* key :
         {"result", "exit_code", "error", "page", "pages", "seconds", "restart_seconds"}) {
        if (const auto field = end.find(key); field != end.end()) {
            record[key] = *field;
        }
    }
    return record;
}

nlohmann::ordered_json BoardStartRecord(const RecordOrigin& origin, const std::string& path,
                                        const std::string& serial,
                                        std::chrono::system_clock::time_point when) {
    nlohmann::ordered_json record = RecordHead(origin, serial, when);
    record["path"] = path;
    record["record"] = "start";
    return record;
}

} // namespace corvale
