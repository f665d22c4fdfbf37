// SPDX-License-Identifier: MIT
#include "cli/ProductionLog.h"

#include "cli/CommandPresenter.h"
#include "image/Formats.h"
#include "version/Version.h"

#include <cstdio>
#include <ctime>

namespace corvale::cli {

namespace {

// A record is a few hundred bytes; a last line far longer is no record.
constexpr std::size_t kLongestRecord = 64 * 1024;

// Every record starts so: its time comes first.
constexpr std::string_view kRecordStart = R"({"time":")";

bool IsRecord(const std::string& line) {
    if (!line.starts_with(kRecordStart)) {
        return false;
    }
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    return parsed.is_object() && parsed.contains("result") && parsed.contains("exit code");
}

// What a crash leaves of a record: its beginning, however short.
bool IsTornRecord(std::string_view fragment) {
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
    return log;
}

Expected<std::uint64_t, std::string> ProductionLog::PaddingAtEnd(std::uint64_t size) {
    constexpr std::string_view kPadding{"\0\r\n", 3};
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

Expected<void, std::string> ProductionLog::Append(const nlohmann::ordered_json& record) {
    const std::lock_guard<std::mutex> turn{mutex_};
    const AppendOnlyFile::Lock lock{*file_};
    // Another process on the same log may have died mid-record since.
    const auto repaired = RepairEnd(false);
    if (!repaired) {
        failed_ = true;
        return Unexpected{repaired.error()};
    }
    // File names need not be UTF-8; a stray byte must not cost the record.
    const std::string line =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto appended = file_->AppendDurably(line);
    if (!appended) {
        failed_ = true;
        // A full disk may have taken part of the line: the log keeps whole
        // records only, as far as the disk lets it.
        (void)file_->Truncate(repaired->size);
    }
    return appended;
}

Expected<std::unique_ptr<ProductionLog>, ExitCode> OpenProductionLog(const Options& options,
                                                                     Output& output) {
    if (options.log.empty()) {
        return std::unique_ptr<ProductionLog>();
    }
    CommandPresenter presenter{output, options, false};
    auto log = ProductionLog::Open(options.log);
    if (!log) {
        const std::string error =
            "the production log cannot be opened for appending: " + options.log + ": " +
            log.error();
        presenter.Diagnose("corvale-flash: " + error);
        presenter.End(EXIT_CANT_CREATE, {{"error", error}});
        return Unexpected{EXIT_CANT_CREATE};
    }
    if (const std::uint64_t padding = (*log)->PaddingDropped(); padding > 0) {
        presenter.Diagnose("corvale-flash: " + options.log + ": its end held " +
                           std::to_string(padding) +
                           " bytes of blank lines or NUL bytes (what a power cut can leave), "
                           "which are dropped");
    }
    if (const std::uint64_t torn = (*log)->TornBytesDropped(); torn > 0) {
        presenter.Diagnose("corvale-flash: " + options.log + ": its last record was cut short (" +
                           std::to_string(torn) +
                           " bytes, by a crash or a power cut) and is dropped");
    }
    return std::move(*log);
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

nlohmann::ordered_json BoardRecord(const RecordOrigin& origin, const nlohmann::json& end,
                                   const std::string& serial,
                                   std::chrono::system_clock::time_point when) {
    // In the order a person reads a record: when and where, what, which board, how.
    nlohmann::ordered_json record{{"time", UtcTimestamp(when)},
                                  {"host", origin.host},
                                  {"version", VersionText()},
                                  {"file", origin.file}};
    if (origin.image != nullptr) {
        record["format"] = FormatName(origin.image->Format);
        record["length"] = origin.image->FileSize;
        record["crc32"] = Crc32(origin.image->Bytes());
    }
    record["serial"] = serial;
    for (const char* key : {"path", "result", "exit code", "error", "page", "pages", "seconds"}) {
        if (const auto field = end.find(key); field != end.end()) {
            record[key] = *field;
        }
    }
    return record;
}

} // namespace corvale::cli
