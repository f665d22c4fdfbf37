// A whole firmware transfer against a device whose byte counts, answers and
// silences come from the fuzz input. Whatever the device does, the transfer
// must keep its story straight:
//  - the end-of-transfer report is sent if and only if every page was accepted;
//  - pages go out in order from 0, and none after one that failed;
//  - the progress position equals the pages accepted;
//  - the log holds one line per page tried, and "End of transfer error." only
//    when the end report could not be written.
#include "protocol/FirmwareTransfer.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvale;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

class FuzzedDevice final : public DeviceLink {
public:
    explicit FuzzedDevice(FuzzedDataProvider& input) : input_(input) {}

    std::vector<Report> written; // every report the transfer tried to write
    std::vector<bool> pageAccepted;
    bool endWritten = false;

    std::size_t WriteReport(const Report& report) override {
        written.push_back(report);
        const std::size_t count = Count();
        if (report[COMMAND_OFFSET] == CMD_END_OF_TRANSFER) {
            endWritten = count == REPORT_SIZE;
        } else if (count != REPORT_SIZE) {
            pageAccepted.push_back(false);
        }
        pendingPage_ = report[COMMAND_OFFSET] == CMD_WRITE_PAGE && count == REPORT_SIZE;
        return count;
    }
    std::size_t ReadReport(Report& report) override {
        const std::size_t count = Count();
        const std::vector<std::uint8_t> bytes = input_.ConsumeBytes<std::uint8_t>(count);
        report.fill(0);
        std::copy(bytes.begin(), bytes.end(), report.begin());
        if (pendingPage_) {
            pageAccepted.push_back(count == REPORT_SIZE && bytes.size() == REPORT_SIZE &&
                                   report[ANSWER_STATUS_OFFSET] == PAGE_ACK);
            pendingPage_ = false;
        }
        // The link's own promise: never more than a report, 0 when nothing came.
        return std::min(count, bytes.size());
    }
    void DropQueuedAnswers() override {}

private:
    // Mostly whole reports, so that transfers get far; any count otherwise.
    std::size_t Count() {
        return input_.ConsumeBool() ? REPORT_SIZE
                                    : input_.ConsumeIntegralInRange<std::size_t>(0, REPORT_SIZE);
    }

    FuzzedDataProvider& input_;
    bool pendingPage_ = false;
};

class Window final : public WindowFacilities {
public:
    std::string file;
    std::vector<std::string> log;
    int position = 0;

    bool ChooseFile(std::string& fileName) override {
        fileName = file;
        return true;
    }
    void ShowMessageBox(const std::string&, const std::string&) override { std::abort(); }
    void ShowMessage(const std::string&) override { std::abort(); }
    void AppendLog(const std::string& line) override { log.push_back(line); }
    void SetProgressPosition(int value) override { position = value; }
    void SetProgressMin(int) override {}
    void SetProgressMax(int) override {}
    int ProgressPosition() const override { return position; }
};

const std::string& ImagePath() {
    static const std::string path = [] {
        char name[] = "/tmp/corvale-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t imageSize = input.ConsumeIntegralInRange<std::size_t>(0, MAX_IMAGE_SIZE);
    {
        std::FILE* image = std::fopen(ImagePath().c_str(), "wb");
        std::vector<std::uint8_t> bytes(imageSize, 0x5A);
        std::fwrite(bytes.data(), 1, bytes.size(), image);
        std::fclose(image);
    }

    FuzzedDevice device(input);
    Window window;
    window.file = ImagePath();
    FirmwareTransfer transfer;
    const TransferOutcome outcome = transfer.WriteFirmware(device, window);
    const std::uint32_t pages = PageCountFor(static_cast<std::uint32_t>(imageSize));

    std::uint32_t accepted = 0;
    while (accepted < device.pageAccepted.size() && device.pageAccepted[accepted]) {
        ++accepted;
    }
    const bool allAccepted = accepted == pages;

    // Pages in order from 0, none after a failed one, the end report last
    // and only after every page.
    std::uint32_t next = 0;
    bool endSent = false;
    for (const Report& report : device.written) {
        Check(!endSent);
        if (report[COMMAND_OFFSET] == CMD_END_OF_TRANSFER) {
            endSent = true;
            continue;
        }
        Check(report[COMMAND_OFFSET] == CMD_WRITE_PAGE);
        Check(GetLittleEndian16(report, PAGE_NUMBER_OFFSET) == next);
        ++next;
    }
    Check(endSent == allAccepted);
    Check(next == (allAccepted ? pages : accepted + 1));
    Check(window.position == static_cast<int>(accepted));

    std::vector<std::string> log;
    for (std::uint32_t page = 0; page < accepted; ++page) {
        log.push_back(PageWrittenLine(page, pages));
    }
    if (!allAccepted) {
        log.push_back(PageWriteErrorLine(accepted, pages));
    } else if (!device.endWritten) {
        log.push_back(TEXT_END_OF_TRANSFER_ERROR);
    }
    Check(window.log == log);
    Check((outcome == TransferOutcome::Completed) == (allAccepted && device.endWritten));
    return 0;
}
