// SPDX-License-Identifier: MIT
// TForm1 without a toolkit: the window's texts, boxes and bar, made from
// the engine's events and the discovery's results.
#include "sim/SimulatedHid.h"
#include "tests/support/CaseName.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PageLines.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDir.h"
#include "ui/Unit1.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvale {
namespace {

using test::Bytes;
using test::MessageBox;
using Lines = std::vector<std::string>;
using Kind = DeviceFault::Kind;

// Builds the memo of a run that finds the device and finishes `written` of `total` pages. Tests
// append the closing error line themselves, so comparing the whole memo also catches a missing,
// extra or misplaced line.
Lines FoundThenPages(std::uint32_t written, std::uint32_t total) {
    Lines lines{"Corvale found."};
    const Lines pages = test::PageLines(written, total);
    lines.insert(lines.end(), pages.begin(), pages.end());
    return lines;
}

class Form : public ::testing::Test {
protected:
    // One millisecond keeps tests with a failing device short. A test that has to observe the wait
    // itself sets a longer timeout in its body.
    void SetUp() override { form.Link().SetTimeout(std::chrono::milliseconds{1}); }

    // Puts a real file on disk, makes it the dialog's answer and clicks. Callers check the memo
    // straight after this returns, so the click has to finish the whole transfer before it comes
    // back.
    void WriteImage(const Bytes& image) {
        view.fileToChoose = dir.Write("image.bin", image);
        form.Button3Click();
    }

    test::TempDir dir;
    SimulatedHid hid;
    VirtualDevice& device = hid.AddDevice("/dev/hidraw0");
    test::RecordingView view;
    // Declared last because it is built from `view` and `hid`: members are constructed in order of
    // declaration and destroyed in reverse, so the form goes before the two objects it was given.
    TForm1 form{view, hid};
};

TEST_F(Form, RefusalOfPageFiveOfTenStopsTheLogAndTheBarThere) {
    // Pages count from 0, so refusing page 5 leaves pages 0 to 4 written. That is why five page
    // lines come before the error and the bar stops at 5 of 10.
    device.AddFault({Kind::RefusePage, 5});

    WriteImage(Bytes(10 * kPageSize, 1));

    Lines expected = FoundThenPages(5, 10);
    expected.push_back("Page write error: 5/10");
    EXPECT_EQ(view.memo, expected);
    EXPECT_EQ(view.position, 5);
    EXPECT_EQ(view.maximum, 10);
    // A transfer that broke off must not be closed with the end command.
    EXPECT_EQ(device.EndOfTransferCount(), 0u);
}

TEST_F(Form, LargestImageEndsAt1535Of1536WithTheBarFull) {
    // The limit is 49152 bytes, which makes 1536 pages of 32 bytes. The last page is number 1535,
    // while the bar counts finished pages and so reaches 1536.
    WriteImage(Bytes(kMaxImageSize, 0xA2));

    EXPECT_EQ(view.memo, FoundThenPages(1536, 1536));
    EXPECT_EQ(view.position, 1536);
    EXPECT_EQ(view.minimum, 0);
    EXPECT_EQ(view.maximum, 1536);
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
}

// An end command sent alone would tell the device an empty image is whole.
TEST_F(Form, EmptyImageIsAFileErrorAndSendsNothing) {
    WriteImage({});

    EXPECT_EQ(view.memo, Lines{"Corvale found."});
    EXPECT_EQ(view.boxes, (std::vector<MessageBox>{{"Firmware file error.", "the file is empty"}}));
    EXPECT_EQ(view.position, 0);
    EXPECT_TRUE(device.ReceivedReports().empty());
}

TEST_F(Form, LinkFailureBeforeTheEndCommandIsLogged) {
    // Page 1 is the second and last page of this image. Both pages are therefore logged as
    // written, and the loss of the device first shows at the end command.
    device.AddFault({Kind::GoneAfter, 1});

    WriteImage(Bytes(2 * kPageSize, 1));

    Lines expected = FoundThenPages(2, 2);
    expected.push_back("End of transfer error.");
    EXPECT_EQ(view.memo, expected);
}

struct FileCase {
    const char* name;
    // A plain function pointer, so the table can be built before any temporary folder exists.
    // Lambdas without captures convert to it, and the test calls it with the fixture's own folder.
    std::string (*choose)(const test::TempDir& dir);
    MessageBox box;
};

class FormFileError : public Form, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FormFileError, ShowsItsBoxAndSendsNothing) {
    view.fileToChoose = GetParam().choose(dir);

    form.Button3Click();

    EXPECT_EQ(view.boxes, std::vector<MessageBox>{GetParam().box});
    // The discovery line is there although the file fails: the device is looked for before the
    // file is read.
    EXPECT_EQ(view.memo, Lines{"Corvale found."});
    EXPECT_TRUE(device.ReceivedReports().empty());
}

// clang-format off
const FileCase FILE_ERROR_CASES[] = {
        FileCase{"Missing", [](const test::TempDir& d) { return d.PathOf("missing.bin"); },
                 {"File open error.", "File open error"}},
        FileCase{"Folder", [](const test::TempDir& d) { return d.PathOf(""); },
                 {"File open error.", "File open error"}},
        FileCase{"TooLong", [](const test::TempDir& d) { return d.Write("big.bin", Bytes(49153, 1)); },
                 {"Firmware file error.", "File to long."}},
        // A damaged file's caption names what is wrong, and where.
        FileCase{"JunkLine", [](const test::TempDir& d) {
                     return d.Write("firmware.hex", test::Text(test::HexRecord(0, 0x100, {1, 2, 3}) +
                                                               "REM built\r\n" + test::HEX_END)); },
                 {"Firmware file error.", "line 2: not an Intel HEX record (it does not start with ':')"}},
        FileCase{"CutShort", [](const test::TempDir& d) {
                     const std::string record = test::HexRecord(0, 0x100, {1, 2, 3});
                     return d.Write("firmware.hex", test::Text(record + record)); },
                 {"Firmware file error.",
                  "line 2 is the last, and the file has no end-of-file record: it may be cut short"}},
#if defined(__linux__)
        FileCase{"HoldsMoreThanItsLength", [](const test::TempDir&) { return std::string("/proc/self/status"); },
                 {"File read error.", "File read error"}},
#endif
        };

// TooLong is one byte over the limit of 49152. On Linux a further case reads /proc/self/status,
// which reports a length of 0 and still yields bytes, so the reader meets more data than the
// length promised.
INSTANTIATE_TEST_SUITE_P(Files, FormFileError, ::testing::ValuesIn(FILE_ERROR_CASES), test::CaseName{});
// clang-format on

// A HEX, S-record or ELF file is sent as the image it describes, found by
// its content whatever its name.
struct ToolchainCase {
    const char* name;
    Bytes (*file)(const Bytes& image);
};

class FormToolchainFile : public Form, public ::testing::WithParamInterface<ToolchainCase> {};

TEST_P(FormToolchainFile, IsWrittenAsTheImageItDescribes) {
    const Bytes image = test::RandomBytes(100, 11);
    view.fileToChoose = dir.Write("firmware.out", GetParam().file(image));

    form.Button3Click();

    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.memo, FoundThenPages(4, 4));
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
    EXPECT_EQ(device.RebuiltImage(), test::ZeroPaddedToPages(image, kPageSize));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, FormToolchainFile, ::testing::Values(
    ToolchainCase{"IntelHex", [](const Bytes& image) { return test::Text(test::ToIntelHex(image, 0x08004000)); }},
    ToolchainCase{"SRecords", [](const Bytes& image) { return test::Text(test::ToSRecords(image, 0x08004000)); }},
    ToolchainCase{"ElfWithItsHeadersInItsFirstSegment", [](const Bytes& image) {
        test::ElfLayout elf{
            {{".isr_vector", 0x08004000, 0x08004000, Bytes(image.begin(), image.begin() + 8)},
             {".text", 0x08004008, 0x08004008, Bytes(image.begin() + 8, image.end())},
             {".bss", 0x20000000, 0x20000000, Bytes(64, 0), true}}};
        elf.headersInFirstSegment = true;
        return test::ToElf(elf);
    }}),
    test::CaseName{});
// clang-format on

TEST_F(Form, CancelledDialogLeavesOnlyTheDiscoveryLine) {
    view.fileToChoose.reset();

    form.Button3Click();

    EXPECT_EQ(view.dialogsRun, 1);
    EXPECT_EQ(view.memo, Lines{"Corvale found."});
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(device.ReceivedReports().empty());
}

TEST_F(Form, NoDeviceMeansNotFoundAndNoDialog) {
    // This backend has no device added, unlike the fixture's. `lonely` shares the fixture's view,
    // whose own form is never clicked here, so both memo lines come from these two clicks.
    SimulatedHid empty;
    TForm1 lonely{view, empty};

    lonely.Button3Click();
    lonely.Button1Click();

    EXPECT_EQ(view.memo, (Lines{"Corvale not found.", "Corvale not found."}));
    EXPECT_EQ(view.dialogsRun, 0);
}

TEST_F(Form, EnterBootloaderLogsOnlyTheDiscoveryAndSendsItsReport) {
    form.Button1Click();

    EXPECT_EQ(view.memo, Lines{"Corvale found."});
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
}

TEST_F(Form, EnterBootloaderThatCannotBeWrittenIsLogged) {
    // Discovery still succeeds after this, so the failure appears only when the report is written.
    device.Unplug();

    form.Button1Click();

    EXPECT_EQ(view.memo, (Lines{"Corvale found.", "Enter bootloader error."}));
}

// Fails the enumeration at once with the given allocation and never calls the visitor, so no
// interface is offered.
class NoMemoryFor final : public HidEnumerator {
public:
    explicit NoMemoryFor(Allocation what) : what_(what) {}
    Enumeration ForEachInterface(const std::function<bool(const HidInterface&)>&) override {
        return Unexpected{EnumerationFailure::NoMemoryFor(what_)};
    }

private:
    Allocation what_;
};

class NoMemoryBackend final : public HidBackend {
public:
    explicit NoMemoryBackend(Allocation what) : enumerator_(what) {}
    HidEnumerator& Enumerator() override { return enumerator_; }
    // Links come from a working simulated backend, which confines the failure to enumeration.
    std::unique_ptr<HidLink> NewLink() override { return hid_.NewLink(); }

private:
    NoMemoryFor enumerator_;
    SimulatedHid hid_;
};

// The hardware-ID list's allocation has its plain dialog; the interface
// detail's fails without a word. Neither logs anything.
TEST_F(Form, AllocationFailureShowsThePlainDialogForTheHardwareIdListOnly) {
    for (const auto& [what, messages] :
         {std::pair{Allocation::HardwareIdList, Lines{"Allocation PropertyValueBuffer impossible"}},
          std::pair{Allocation::InterfaceDetail, Lines{}}}) {
        NoMemoryBackend backend{what};
        // A fresh view for each case keeps the first case's message out of the second, which
        // expects none.
        test::RecordingView seen;
        TForm1 starved{seen, backend};

        starved.Button1Click();

        EXPECT_EQ(seen.messages, messages);
        EXPECT_TRUE(seen.memo.empty());
    }
}

TEST_F(Form, ClickDuringACommandRunsAfterIt) {
    // Runs inside the file dialog, so this click arrives while Button3Click is still on the stack.
    // The form has to put it off: its discovery line is expected after the last page line.
    view.whileDialogOpen = [this] { form.Button1Click(); };

    WriteImage(Bytes(2 * kPageSize, 1));

    Lines expected = FoundThenPages(2, 2);
    expected.push_back("Corvale found.");
    EXPECT_EQ(view.memo, expected);
    ASSERT_FALSE(device.ReceivedReports().empty());
    // The enter-bootloader report follows the whole transfer.
    EXPECT_EQ(device.ReceivedReports().back(), BuildCommandReport(kCmdEnterBootloader));
    EXPECT_EQ(device.EndOfTransferCount(), 1u);
}

TEST_F(Form, WhileAPageWaitsTheLinesBeforeItAreShownAndTheWindowRepaints) {
    // The fixture's 1 ms could end the wait before the window repaints twice.
    form.Link().SetTimeout(std::chrono::milliseconds{1000});
    device.AddFault({Kind::NoAnswer, 3});
    Lines shownDuringWait;
    int repaintsDuringWait = 0;
    view.onRepaint = [&] {
        // The device has taken page 3 and not answered: the wait is on.
        if (device.ReceivedReports().size() == 4 && view.memo.back() != "Page write error: 3/10") {
            ++repaintsDuringWait;
            shownDuringWait = view.memo;
        }
    };
    view.fileToChoose = dir.Write("image.bin", Bytes(10 * kPageSize, 1));

    form.Button3Click();

    EXPECT_GE(repaintsDuringWait, 2);
    // Only pages 0 to 2 are finished, so three page lines must be visible before the fourth page
    // is settled.
    EXPECT_EQ(shownDuringWait, FoundThenPages(3, 10));
    EXPECT_EQ(view.memo.back(), "Page write error: 3/10");
}

} // namespace
} // namespace corvale
