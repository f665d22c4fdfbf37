// The Windows link over a message-mode named pipe: like a HID handle, it
// keeps report boundaries, queues input, supports overlapped I/O with
// cancellation, and breaks when its server goes.
#include "device/windows/WinHidLink.h"
#include "protocol/Bootloader.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <windows.h>

namespace corvale::winhid {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Message(std::size_t size) {
    Bytes message(size);
    for (std::size_t i = 0; i < size; ++i) {
        message[i] = static_cast<std::uint8_t>(i);
    }
    return message;
}

// The device's end is the pipe's server; the link holds the client, once
// for writing and once (duplicated) for reading, as it holds a HID device.
class PipeDevice : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string name = "\\\\.\\pipe\\corvale-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++);
        server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                  4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        DWORD mode = PIPE_READMODE_MESSAGE;
        ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
        ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
        HANDLE reader = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), client, GetCurrentProcess(), &reader, 0,
                                    FALSE, DUPLICATE_SAME_ACCESS));
        link.Adopt(client, reader);
        link.SetTimeout(5s);
    }
    void TearDown() override {
        if (worker.joinable()) {
            worker.join();
        }
        Unplug();
    }

    void Send(const Bytes& message) const {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(server, message.data(), static_cast<DWORD>(message.size()), &written,
                              nullptr));
        ASSERT_EQ(written, message.size());
    }
    Bytes Receive() const {
        Bytes message(256);
        DWORD size = 0;
        if (!ReadFile(server, message.data(), static_cast<DWORD>(message.size()), &size, nullptr)) {
            size = 0;
        }
        message.resize(size);
        return message;
    }
    void Unplug() {
        if (server != INVALID_HANDLE_VALUE) {
            DisconnectNamedPipe(server);
            CloseHandle(server);
            server = INVALID_HANDLE_VALUE;
        }
    }

    WinHidLink link;
    HANDLE server = INVALID_HANDLE_VALUE;
    std::thread worker;
};

TEST_F(PipeDevice, WritesTheWholeReport) {
    Report report = BuildCommandReport(kCmdEndOfTransfer);
    report[64] = 0x5A;

    EXPECT_EQ(link.WriteReport(report), kReportSize);

    EXPECT_EQ(Receive(), Bytes(report.begin(), report.end()));
    EXPECT_EQ(link.LastFailure(), LinkFailure::None);
}

struct ReadCase {
    const char* name;
    std::vector<std::size_t> answers; // message sizes the device sends, report ID included
    bool unplugAfter;
    std::size_t count;
    LinkFailure failure;
};

class ReadAnswer : public PipeDevice, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadAnswer, CountsOnlyWholeReports) {
    const ReadCase& c = GetParam();
    link.SetTimeout(50ms);
    for (const std::size_t size : c.answers) {
        Send(Message(size));
    }
    if (c.unplugAfter) {
        Unplug();
    }

    Report report{};
    EXPECT_EQ(link.ReadReport(report), c.count);
    EXPECT_EQ(link.LastFailure(), c.failure);
    if (c.count > 0) {
        const Bytes expected = Message(c.count);
        EXPECT_EQ(Bytes(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(c.count)),
                  expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAnswer,
    ::testing::Values(ReadCase{"Whole", {65}, false, 65, LinkFailure::None},
                      ReadCase{"Short", {40}, false, 40, LinkFailure::ShortTransfer},
                      ReadCase{"Longer", {66}, false, 0, LinkFailure::ShortTransfer},
                      ReadCase{"Silence", {}, false, 0, LinkFailure::Timeout},
                      ReadCase{"Gone", {}, true, 0, LinkFailure::Gone}),
    test::CaseName{});

TEST_F(PipeDevice, DeviceLeavingWhileWeWaitEndsTheWaitAsGone) {
    worker = std::thread([this] {
        std::this_thread::sleep_for(20ms);
        Unplug();
    });
    Report report;
    EXPECT_EQ(link.ReadReport(report), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Gone);
}

TEST_F(PipeDevice, WriteToAGoneDeviceFails) {
    Unplug();
    EXPECT_EQ(link.WriteReport(BuildCommandReport(kCmdEnterBootloader)), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Gone);
}

TEST_F(PipeDevice, DropsEveryQueuedAnswerWithoutWaiting) {
    for (int i = 0; i < 3; ++i) {
        Send(Message(65));
    }
    link.DropQueuedAnswers();

    link.SetTimeout(20ms);
    Report report;
    EXPECT_EQ(link.ReadReport(report), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Timeout);
}

TEST_F(PipeDevice, PagesAreExchangedWithADeviceThread) {
    // The device acknowledges each page, and sends a stale acknowledgement
    // before the third page is asked for. Page 2 is refused: the stale one
    // must not hide that.
    std::promise<void> staleSent;
    std::future<void> staleQueued = staleSent.get_future();
    worker = std::thread([this, &staleSent] {
        for (int page = 0; page < 3; ++page) {
            if (Receive().size() != kReportSize) {
                return;
            }
            Bytes answer(65, 0);
            answer[2] = page == 2 ? 0x00 : kPageAck;
            Send(answer);
            if (page == 1) {
                Send(Bytes(65, kPageAck));
                staleSent.set_value();
            }
        }
    });
    std::array<std::uint8_t, kPageSize> data{};

    EXPECT_EQ(ExchangePage(link, data, 0), PageResult::Accepted);
    EXPECT_EQ(ExchangePage(link, data, 1), PageResult::Accepted);
    staleQueued.wait();
    EXPECT_EQ(ExchangePage(link, data, 2), PageResult::Refused);
}

TEST(WinHidLinkState, UnopenedLinkMovesNothing) {
    WinHidLink link;
    Report report{};
    EXPECT_EQ(link.WriteReport(report), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::NotOpen);
    EXPECT_EQ(link.ReadReport(report), 0u);
    EXPECT_FALSE(link.IsOpen());
}

// A file cannot be deleted while a handle opened without FILE_SHARE_DELETE
// is open on it: so a successful delete proves the link let go of it.
bool Deletable(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

TEST(WinHidLinkState, ReopeningClosesTheHandlesItReplaces) {
    test::TempDir dir;
    const std::string first = dir.Write("first", {});
    const std::string second = dir.Write("second", {});
    const std::string third = dir.Write("third", {});
    {
        WinHidLink link;
        OpenError error;
        ASSERT_TRUE(link.Open(first, error));
        EXPECT_FALSE(Deletable(first)); // held while open

        ASSERT_TRUE(link.Open(second, error));
        EXPECT_TRUE(Deletable(first));

        // A failed open leaves nothing of the earlier discovery behind.
        EXPECT_FALSE(link.Open(dir.PathOf("missing"), error));
        EXPECT_EQ(error.failure, OpenFailure::NotFound);
        EXPECT_FALSE(error.systemReason.empty());
        EXPECT_FALSE(link.IsOpen());
        EXPECT_TRUE(Deletable(second));

        ASSERT_TRUE(link.Open(third, error));
    }
    EXPECT_TRUE(Deletable(third)); // closed with the link
}

} // namespace
} // namespace corvale::winhid
