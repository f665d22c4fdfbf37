/*
 * Runs FirmwareTransfer against a simulated device and a window that records calls, and checks
 * both what the user sees and what the device receives. WriteFirmware takes a path from the
 * window, sends the file page by page, logs a line and moves the bar for each accepted page, and
 * sends the end command once every page is accepted. Send() prepares the file and starts this, so
 * faults must be added to the device before it. The device keeps its reports from one transfer to
 * the next, so tests that compare a later image use a new VirtualDevice.
 */
#include "protocol/FirmwareTransfer.h"
#include "sim/VirtualDevice.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#if defined(__linux__)
#include <sys/stat.h>
#endif

namespace corvale {
namespace {

using test::Bytes;
using test::MessageBox;
using Lines = std::vector<std::string>;
using Kind = DeviceFault::Kind;

// "Page written: 0/N" .. "Page written: accepted-1/N", then `tail` if any.
Lines PageLog(std::uint32_t accepted, std::uint32_t total, std::optional<std::string> tail = {}) {
    Lines lines;
    // With accepted at 0 the loop adds nothing and the log is just the tail, as when the very
    // first page fails.
    for (std::uint32_t page = 0; page < accepted; ++page) {
        lines.push_back(PageWrittenLine(page, total));
    }
    if (tail) {
        lines.push_back(*tail);
    }
    return lines;
}

// Holds one transfer with its device and window. All are new for each test, but within a test they
// keep their state, which the tests with several sends rely on.
class Transfer : public ::testing::Test {
protected:
    // Cases with a silent device wait for this timeout to run out, so it is kept at 1 ms. Devices
    // that a test creates itself do not get it, and no faults are added to those.
    void SetUp() override { device.SetTimeout(std::chrono::milliseconds{1}); }

    // Goes through a real file and the dialog's answer, as a user's choice would. The name is
    // fixed, so a second call overwrites the earlier file.
    TransferOutcome Send(const Bytes& file) {
        window.fileToChoose = dir.Write("image.bin", file);
        return transfer.WriteFirmware(device, window);
    }

    // Counts pages that arrived, whether or not the device accepted them, and leaves out the end
    // command: a refusal of page 5 gives 6 here.
    std::size_t PagesReceived() const {
        const auto& reports = device.ReceivedReports();
        return static_cast<std::size_t>(
            std::count_if(reports.begin(), reports.end(),
                          [](const Report& r) { return r[COMMAND_OFFSET] == CMD_WRITE_PAGE; }));
    }

    test::TempDir dir;
    test::RecordingWindow window;
    // Collects the reports of all transfers made to it, so a count taken after a second send
    // includes the first.
    VirtualDevice device;
    // Reused by consecutive sends in a test, which is how leftovers from an earlier image would
    // come to light.
    FirmwareTransfer transfer;
};

// Pages of 32 bytes, rounded up. Size 0 is a valid transfer with no pages, after which the end
// command still goes out.
struct SizeCase {
    std::size_t size;
    std::uint32_t pages;
};

class TransferOfSize : public Transfer, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TransferOfSize, SendsEveryPageThenTheEndCommand) {
    const SizeCase c = GetParam();
    // No byte is forced here, because the transfer sends the content as it is; other tests send
    // files of plain letters.
    const Bytes file = test::RandomBytes(c.size, static_cast<std::uint32_t>(c.size));

    ASSERT_EQ(Send(file), TransferOutcome::Completed);

    EXPECT_EQ(transfer.FileSize, c.size);
    EXPECT_EQ(transfer.PageCount, c.pages);
    // Page lines and nothing else: a successful end command adds no line of its own, so for size 0
    // the log is empty.
    EXPECT_EQ(window.log, PageLog(c.pages, c.pages));
    EXPECT_TRUE(window.boxes.empty());
    // The bar is set up position first, then its range, then one step a page.
    ASSERT_GE(window.progressCalls.size(), 3u);
    // The size check above keeps this slice in range. For size 0 the range is still set, with a
    // maximum of 0.
    EXPECT_EQ(Lines(window.progressCalls.begin(), window.progressCalls.begin() + 3),
              (Lines{"position 0", "min 0", "max " + std::to_string(c.pages)}));
    // The bar ends at its maximum, although the page numbers in the log stop one short of it.
    EXPECT_EQ(window.position, static_cast<int>(c.pages));

    EXPECT_EQ(PagesReceived(), c.pages);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    // The end command must come after the last page, and the count above shows that it is sent
    // once.
    EXPECT_EQ(device.ReceivedReports().back(), BuildCommandReport(CMD_END_OF_TRANSFER));
    // The device receives whole pages, so a file of 33 bytes arrives as 64, the last 31 of them
    // zero.
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(file, PAGE_SIZE));
    // The file is let go by the end of the transfer, not kept until the next one.
    EXPECT_EQ(transfer.ImageFile, nullptr);
}

// Sizes on both sides of a page boundary and at the limit: 49151 bytes leave the last page one
// byte short, yet need the same 1536 pages as 49152.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferOfSize,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{31, 1},
                                           SizeCase{32, 1}, SizeCase{33, 2}, SizeCase{49151, 1536},
                                           SizeCase{49152, 1536}),
                         [](const ::testing::TestParamInfo<SizeCase>& size) {
                             return std::to_string(size.param.size);
                         });

// Log lines count pages from 0, so the last one of 49152 / 32 = 1536 pages reads 1535 and no line
// says 1536/1536.
TEST_F(Transfer, LastPageOfTheLargestImageIsLoggedAs1535Of1536) {
    ASSERT_EQ(Send(Bytes(MAX_IMAGE_SIZE, 0x42)), TransferOutcome::Completed);
    EXPECT_EQ(window.log.back(), "Page written: 1535/1536");
}

TEST_F(Transfer, RandomImagesArriveIntactAndZeroPadded) {
    // A fixed seed, so each run with the same standard library tries the same sizes. Both ends of
    // the range below are included, so an empty file and a full one can occur.
    std::mt19937 sizes(2026);
    std::uniform_int_distribution<std::size_t> size(0, MAX_IMAGE_SIZE);
    for (std::uint32_t round = 0; round < 20; ++round) {
        // A new device each round, since the old one would still hold the pages of earlier rounds.
        // The transfer object stays the same, so bytes left from a longer image would show in a
        // shorter one.
        VirtualDevice fresh;
        const Bytes file = test::RandomBytes(size(sizes), round);
        window.fileToChoose = dir.Write("random.bin", file);

        ASSERT_EQ(transfer.WriteFirmware(fresh, window), TransferOutcome::Completed) << file.size();
        EXPECT_EQ(fresh.RebuiltImage(), test::ZeroPaddedToPages(file, PAGE_SIZE)) << file.size();
        EXPECT_EQ(fresh.ChecksumErrors(), 0u);
    }
}

// The second file fills one byte of its second page. Were the page buffer not cleared, the other
// 31 bytes would still hold 0xAA from the first transfer.
TEST_F(Transfer, PartialLastPageNeverCarriesAnEarlierLongerImage) {
    ASSERT_EQ(Send(Bytes(64, 0xAA)), TransferOutcome::Completed);
    VirtualDevice second;
    window.fileToChoose = dir.Write("short.bin", Bytes(33, 0x55));

    ASSERT_EQ(transfer.WriteFirmware(second, window), TransferOutcome::Completed);

    Bytes expected(64, 0x00);
    // 33 bytes of data and then 31 zeros make up the two full pages the device must hold.
    std::fill_n(expected.begin(), 33, std::uint8_t{0x55});
    EXPECT_EQ(second.RebuiltImage(), expected);
}

// The refused page is an index from 0, so it also equals the number of pages accepted before it.
struct RefusalCase {
    const char* name;
    std::uint16_t refused;
};

class RefusedPage : public Transfer, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal ends the transfer at that page, with no retry and no later page. The end command must
// stay away, as it would declare an incomplete image finished.
TEST_P(RefusedPage, StopsThereWithoutTheEndCommand) {
    const std::uint16_t k = GetParam().refused;
    device.AddFault({Kind::RefusePage, k});

    EXPECT_EQ(Send(Bytes(10 * PAGE_SIZE, 0x01)), TransferOutcome::PageRefused);

    // With k = 5 this is 0/10 to 4/10 followed by the error line for 5/10; with k = 0 it is the
    // error line alone.
    EXPECT_EQ(window.log, PageLog(k, 10, PageWriteErrorLine(k, 10)));
    EXPECT_EQ(window.position, k);
    // The refused page itself was sent, hence one more than was accepted.
    EXPECT_EQ(PagesReceived(), k + 1u);
    EXPECT_EQ(device.EndOfTransferCount(), 0u);
    EXPECT_EQ(transfer.FailedPage(), k);
}

// The first page has nothing accepted before it, and page 9 is the last of ten, where the end
// command would come next.
INSTANTIATE_TEST_SUITE_P(Pages, RefusedPage,
                         ::testing::Values(RefusalCase{"First", 0}, RefusalCase{"Middle", 5},
                                           RefusalCase{"Last", 9}),
                         test::CaseName{});

// Spells the lines out, while the other tests build them with the same helpers as the expected
// log. A change of wording or numbering inside those helpers is caught here.
TEST_F(Transfer, RefusalOfPageFiveOfTenEndsWithTheTwoExpectedLines) {
    device.AddFault({Kind::RefusePage, 5});
    Send(Bytes(10 * PAGE_SIZE, 0x01));
    // Fatal, because stepping two entries back from the end of a shorter log would be undefined.
    ASSERT_GE(window.log.size(), 2u);
    EXPECT_EQ(Lines(window.log.end() - 2, window.log.end()),
              (Lines{"Page written: 4/10", "Page write error: 5/10"}));
}

// One or more faults in the link and how a transfer of ten pages must end.
struct LinkFaultCase {
    const char* name;
    // A list, so two faults can meet on one page, such as a stale acknowledgement before a
    // refusal.
    std::vector<DeviceFault> faults;
    TransferOutcome outcome;
    // Pages acknowledged before the failure, which sets both the number of log lines and the final
    // position of the bar.
    std::uint32_t accepted;
    std::string lastLine;
    // What the link itself reports. A refusal is a proper answer from the device, so it leaves
    // this at None although the transfer fails.
    LinkFailure failure;
};

class LinkFault : public Transfer, public ::testing::WithParamInterface<LinkFaultCase> {};

TEST_P(LinkFault, FailsTheTransferAndSaysWhere) {
    const LinkFaultCase& c = GetParam();
    // Faults have to be in place before Send(), which runs the whole transfer before it returns.
    for (const DeviceFault& fault : c.faults) {
        device.AddFault(fault);
    }

    EXPECT_EQ(Send(Bytes(10 * PAGE_SIZE, 0x77)), c.outcome);

    EXPECT_EQ(window.log, PageLog(c.accepted, 10, c.lastLine));
    EXPECT_EQ(window.position, static_cast<int>(c.accepted));
    EXPECT_EQ(device.LastFailure(), c.failure);
    // Also holds for GoneBeforeTheEndCommand: the command is attempted there, but must not count
    // as received.
    EXPECT_EQ(device.EndOfTransferCount(), 0u);
}

// Most faults strike the page they name, so 3 means three pages accepted. GoneAfter lets its page
// through first: 3 gives four accepted and an error at 4/10, and 9 gives all ten accepted with the
// failure falling on the end command.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFault,
    ::testing::Values(LinkFaultCase{"ShortWrite",
                                    {{Kind::ShortWrite, 3}},
                                    TransferOutcome::ExchangeFailed,
                                    3,
                                    "Page write error: 3/10",
                                    LinkFailure::ShortTransfer},
                      LinkFaultCase{"ShortAnswer",
                                    {{Kind::ShortAnswer, 3}},
                                    TransferOutcome::ExchangeFailed,
                                    3,
                                    "Page write error: 3/10",
                                    LinkFailure::ShortTransfer},
                      LinkFaultCase{"Silence",
                                    {{Kind::NoAnswer, 3}},
                                    TransferOutcome::ExchangeFailed,
                                    3,
                                    "Page write error: 3/10",
                                    LinkFailure::Timeout},
                      LinkFaultCase{"GoneMidTransfer",
                                    {{Kind::GoneAfter, 3}},
                                    TransferOutcome::ExchangeFailed,
                                    4,
                                    "Page write error: 4/10",
                                    LinkFailure::Gone},
                      LinkFaultCase{"GoneBeforeTheEndCommand",
                                    {{Kind::GoneAfter, 9}},
                                    TransferOutcome::EndOfTransferFailed,
                                    10,
                                    "End of transfer error.",
                                    LinkFailure::Gone},
                      // A stale acknowledgement waiting in the queue must not accept a page
                      // the device refused or never answered.
                      LinkFaultCase{"StaleAckBeforeRefusedPage",
                                    {{Kind::StaleAnswer, 3}, {Kind::RefusePage, 3}},
                                    TransferOutcome::PageRefused,
                                    3,
                                    "Page write error: 3/10",
                                    LinkFailure::None},
                      LinkFaultCase{"StaleAckBeforeSilentFirstPage",
                                    {{Kind::StaleAnswer, 0}, {Kind::NoAnswer, 0}},
                                    TransferOutcome::ExchangeFailed,
                                    0,
                                    "Page write error: 0/10",
                                    LinkFailure::Timeout}),
    test::CaseName{});

// The extra acknowledgement at page 4 must be discarded. If it were taken as the answer to page 4,
// the real one would then count for page 5, and the refusal would show up a page late, at 6/10.
TEST_F(Transfer, DuplicatedAcknowledgementsDoNotShiftLaterAnswers) {
    device.AddFault({Kind::StaleAnswer, 4});
    device.AddFault({Kind::RefusePage, 5});

    EXPECT_EQ(Send(Bytes(10 * PAGE_SIZE, 0x01)), TransferOutcome::PageRefused);
    EXPECT_EQ(window.log.back(), "Page write error: 5/10");
}

struct FileErrorCase {
    const char* name;
    std::string (*choose)(const test::TempDir& dir); // the path the dialog gives back
    MessageBox box;
    TransferOutcome outcome;
};

// Message boxes are compared character for character, so these texts must match what the window is
// given exactly as they are spelled here.
const MessageBox OPEN_ERROR{"File open error.", "File open error"};
const MessageBox TOO_LONG{"Firmware file error.", "File to long."};

class FileError : public Transfer, public ::testing::WithParamInterface<FileErrorCase> {};

// A file that cannot be used must stop everything before the first report: one box, no log line,
// and the progress bar not even set up.
TEST_P(FileError, ShowsItsBoxAndSendsNothing) {
    const FileErrorCase& c = GetParam();
    // Set directly rather than through Send(), because several of these paths must not be an
    // ordinary file with content.
    window.fileToChoose = c.choose(dir);

    EXPECT_EQ(transfer.WriteFirmware(device, window), c.outcome);

    // Compares the whole list, so a second box for the same error fails as well.
    EXPECT_EQ(window.boxes, std::vector<MessageBox>{c.box});
    EXPECT_TRUE(window.log.empty());
    EXPECT_TRUE(window.progressCalls.empty());
    EXPECT_TRUE(device.ReceivedReports().empty());
    EXPECT_EQ(transfer.ImageFile, nullptr);
    // The box text is general; the detailed reason is kept on the transfer and must be filled in
    // for each of these errors.
    EXPECT_FALSE(transfer.FileErrorReason().empty());
}

// A missing file, an empty name and a folder share one box and one outcome. For length, 49153 is
// the first size over the limit of 49152 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, FileError,
    ::testing::Values(
        FileErrorCase{"Missing", [](const test::TempDir& d) { return d.PathOf("missing.bin"); },
                      OPEN_ERROR, TransferOutcome::FileOpenError},
        FileErrorCase{"EmptyName", [](const test::TempDir&) { return std::string(); }, OPEN_ERROR,
                      TransferOutcome::FileOpenError},
        FileErrorCase{"Folder", [](const test::TempDir& d) { return d.PathOf(""); }, OPEN_ERROR,
                      TransferOutcome::FileOpenError},
        FileErrorCase{"OneByteTooLong",
                      [](const test::TempDir& d) { return d.Write("big.bin", Bytes(49153, 1)); },
                      TOO_LONG, TransferOutcome::FileTooLong},
        FileErrorCase{"FarTooLong",
                      [](const test::TempDir& d) { return d.Write("huge.bin", Bytes(1 << 20, 1)); },
                      TOO_LONG, TransferOutcome::FileTooLong}),
    test::CaseName{});

TEST_F(Transfer, CancelledDialogShowsAndSendsNothing) {
    // No value at all means the dialog was cancelled, which is silent. An empty string is a chosen
    // name that cannot be opened, and that shows a box.
    window.fileToChoose.reset();

    EXPECT_EQ(transfer.WriteFirmware(device, window), TransferOutcome::Cancelled);

    EXPECT_EQ(window.dialogsRun, 1);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_TRUE(window.log.empty());
    EXPECT_TRUE(device.ReceivedReports().empty());
}

// The transfer object still knows the good image when the second file is refused. Continuing past
// the error would send pages or an end command again.
TEST_F(Transfer, FileErrorAfterAGoodTransferSendsNothingMore) {
    ASSERT_EQ(Send(Bytes(40, 0x01)), TransferOutcome::Completed);
    // Taken after the good transfer, since its two pages and end command stay in the device's
    // list.
    const std::size_t reportsBefore = device.ReceivedReports().size();
    window.fileToChoose = dir.Write("big.bin", Bytes(MAX_IMAGE_SIZE + 1, 0x02));

    EXPECT_EQ(transfer.WriteFirmware(device, window), TransferOutcome::FileTooLong);
    EXPECT_EQ(device.ReceivedReports().size(), reportsBefore);
}

#if defined(__linux__)

// Paths that are not regular files: opening some of them would block.
struct SpecialFileCase {
    const char* name;
    std::string (*make)(const test::TempDir& dir);
};

class SpecialFile : public Transfer, public ::testing::WithParamInterface<SpecialFileCase> {};

// Opening a FIFO for reading waits until a writer appears, so without a check of the file type
// this test would hang instead of failing.
TEST_P(SpecialFile, IsRefusedAtOnceAsAnOpenError) {
    window.fileToChoose = GetParam().make(dir);

    EXPECT_EQ(transfer.WriteFirmware(device, window), TransferOutcome::FileOpenError);
    EXPECT_EQ(window.boxes, std::vector<MessageBox>{OPEN_ERROR});
    EXPECT_TRUE(device.ReceivedReports().empty());
}

INSTANTIATE_TEST_SUITE_P(Linux, SpecialFile,
                         ::testing::Values(SpecialFileCase{"Fifo",
                                                           [](const test::TempDir& d) {
                                                               const std::string path =
                                                                   d.PathOf("fifo");
                                                               // EXPECT and not ASSERT, because a fatal assertion
                                                               // cannot be used in a function that returns a value.
                                                               EXPECT_EQ(
                                                                   ::mkfifo(path.c_str(), 0600), 0);
                                                               return path;
                                                           }},
                                           SpecialFileCase{"DeviceNode",
                                                           [](const test::TempDir&) {
                                                               // Reads as an empty file, and an empty file is a
                                                               // valid transfer here. Without the type check this
                                                               // would complete and send the end command.
                                                               return std::string("/dev/null");
                                                           }}),
                         test::CaseName{});

TEST_F(Transfer, FileThatReadsShorterThanItsLengthIsAReadError) {
    // sysfs attributes claim a size of a page but read back a few bytes.
    const std::string attribute = "/sys/devices/system/cpu/online";
    // Without this file the transfer would end in an open error instead, which is not what is
    // tested here.
    if (!std::filesystem::exists(attribute)) {
        GTEST_SKIP() << attribute << " is not available here";
    }
    window.fileToChoose = attribute;

    // A short read is told apart from a failed open, with an outcome and a box of its own, and
    // nothing may be sent from the part that was read.
    EXPECT_EQ(transfer.WriteFirmware(device, window), TransferOutcome::FileReadError);
    EXPECT_EQ(window.boxes, (std::vector<MessageBox>{{"File read error.", "File read error"}}));
    EXPECT_TRUE(device.ReceivedReports().empty());
    EXPECT_EQ(transfer.ImageFile, nullptr);
}

// The count includes the descriptor used for reading the folder. It is there in both calls, so it
// does not affect the comparison.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

TEST_F(Transfer, ImageFileIsClosedOnEveryPath) {
    const std::size_t before = OpenDescriptors();
    // Page 1 exists for the 100-byte file, which has four pages, but not for the 10-byte file at
    // the end, so the last send can complete on the same device.
    device.AddFault({Kind::RefusePage, 1});

    Send(Bytes(100, 1)); // refused page
    window.fileToChoose = dir.Write("big.bin", Bytes(MAX_IMAGE_SIZE + 1, 1));
    transfer.WriteFirmware(device, window); // too long
    window.fileToChoose = "/sys/devices/system/cpu/online";
    transfer.WriteFirmware(device, window); // short read, if present
    Send(Bytes(10, 1));                     // completed

    // One comparison for all four transfers: a descriptor left open by any of them makes the count
    // higher than before.
    EXPECT_EQ(OpenDescriptors(), before);
}

#endif

} // namespace
} // namespace corvale
