// SPDX-License-Identifier: MIT
#include "protocol/Report.h"

#include <algorithm>
#include <numeric>

namespace corvale {

namespace {

// Builds the reports sent to the bootloader and reads the fields of its answers. A report starts
// zeroed, so the builders set only the fields a command uses and the rest go out as 0; a
// write-page report is a command report with page number, data and checksum laid over it.
void PutLittleEndian16(Report& report, std::size_t offset, std::uint16_t value) {
    report[offset] = static_cast<std::uint8_t>(value & 0xFFu);
    // A checksum of 0x1FE0 is stored as 0xE0, then 0x1F.
    report[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

std::uint16_t PageChecksum(PageData data) {
    // 32 bytes of at most 255 sum to at most 0x1FE0: no overflow in 16 bits.
    return static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
}

Report BuildCommandReport(std::uint8_t command) {
    Report report{};
    report[kReportIdOffset] = 0x00; // unnumbered reports
    report[kCommandOffset] = command;
    return report;
}

Report BuildWritePageReport(PageData data, std::uint16_t pageNumber) {
    Report report = BuildCommandReport(kCmdWritePage);
    PutLittleEndian16(report, kPageNumberOffset, pageNumber);
    std::copy(data.begin(), data.end(), report.begin() + kPageDataOffset);
    PutLittleEndian16(report, kChecksumOffset, PageChecksum(data));
    return report;
}

std::uint16_t GetLittleEndian16(const Report& report, std::size_t offset) {
    // The bytes widen to int before the shift, so the high one keeps its bits.
    return static_cast<std::uint16_t>(report[offset] | (report[offset + 1] << 8));
}

bool IsPageAccepted(const Report& answer) {
    return answer[kAnswerStatusOffset] == kPageAck;
}

} // namespace corvale
