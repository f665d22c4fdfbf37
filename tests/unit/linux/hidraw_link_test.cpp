// The hidraw link over a SOCK_SEQPACKET socketpair: like a hidraw node, it
// keeps report boundaries, queues input, and hangs up when its peer goes.
#include "device/linux/HidrawLink.h"
#include "protocol/Bootloader.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvale::hidraw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Payload(std::size_t size) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i + 1);
    }
    return payload;
}

// The device's end of the socketpair; the link holds the other end, opened
// twice like a hidraw node (one descriptor to write, one to read).
class SocketDevice : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN); // a write to a gone peer must fail, not kill
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        link.Adopt(::fcntl(ends[0], F_DUPFD_CLOEXEC, 0), ends[0]);
        device = ends[1];
        link.SetTimeout(5s);
    }
    void TearDown() override {
        if (worker.joinable()) {
            worker.join();
        }
        Unplug();
    }

    void Send(const Bytes& message) const {
        ASSERT_EQ(::send(device, message.data(), message.size(), 0),
                  static_cast<ssize_t>(message.size()));
    }
    Bytes Receive() const {
        Bytes message(256);
        const ssize_t size = ::recv(device, message.data(), message.size(), 0);
        message.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return message;
    }
    void Unplug() {
        if (device >= 0) {
            ::close(device);
            device = -1;
        }
    }

    HidrawLink link;
    int device = -1;
    std::thread worker;
};

TEST_F(SocketDevice, WritesTheWholeReportIdByteFirst) {
    Report report = BuildCommandReport(kCmdEndOfTransfer);
    report[64] = 0x5A;

    EXPECT_EQ(link.WriteReport(report), kReportSize);

    EXPECT_EQ(Receive(), Bytes(report.begin(), report.end()));
    EXPECT_EQ(link.LastFailure(), LinkFailure::None);
}

struct ReadCase {
    const char* name;
    std::vector<std::size_t> answers; // payload sizes the device sends, in order
    bool unplugAfter;
    std::size_t count;
    LinkFailure failure;
};

class ReadAnswer : public SocketDevice, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadAnswer, RestoresTheIdByteAndCountsOnlyWholeReports) {
    const ReadCase& c = GetParam();
    link.SetTimeout(50ms);
    for (const std::size_t size : c.answers) {
        Send(Payload(size));
    }
    if (c.unplugAfter) {
        Unplug();
    }

    Report report;
    report.fill(0xEE);
    EXPECT_EQ(link.ReadReport(report), c.count);
    EXPECT_EQ(link.LastFailure(), c.failure);
    if (c.count > 0) {
        const Bytes payload = Payload(c.count - 1);
        EXPECT_EQ(report[0], 0);
        EXPECT_EQ(Bytes(report.begin() + 1, report.begin() + static_cast<std::ptrdiff_t>(c.count)),
                  payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAnswer,
    ::testing::Values(ReadCase{"Whole", {64}, false, 65, LinkFailure::None},
                      ReadCase{"Short", {40}, false, 41, LinkFailure::ShortTransfer},
                      ReadCase{"Longer", {65}, false, 0, LinkFailure::ShortTransfer},
                      ReadCase{"Silence", {}, false, 0, LinkFailure::Timeout},
                      ReadCase{"Gone", {}, true, 0, LinkFailure::Gone},
                      ReadCase{"AnswerQueuedBeforeGone", {64}, true, 65, LinkFailure::None}),
    test::CaseName{});

TEST_F(SocketDevice, DeviceLeavingWhileWeWaitEndsTheWaitAsGone) {
    worker = std::thread([this] {
        std::this_thread::sleep_for(20ms);
        Unplug();
    });
    Report report;
    EXPECT_EQ(link.ReadReport(report), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Gone);
}

TEST_F(SocketDevice, WriteToAGoneDeviceFails) {
    Unplug();
    EXPECT_EQ(link.WriteReport(BuildCommandReport(kCmdEnterBootloader)), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Gone);
}

TEST_F(SocketDevice, DropsEveryQueuedAnswerWithoutWaiting) {
    for (int i = 0; i < 3; ++i) {
        Send(Payload(64));
    }
    link.DropQueuedAnswers();

    link.SetTimeout(20ms);
    Report report;
    EXPECT_EQ(link.ReadReport(report), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Timeout);
}

TEST_F(SocketDevice, PagesAreExchangedWithADeviceThread) {
    // The device acknowledges each page, and sends a stale acknowledgement
    // before the third page is asked for. Page 2 is refused: the stale one
    // must not hide that.
    std::promise<void> staleSent;
    std::future<void> staleQueued = staleSent.get_future();
    worker = std::thread([this, &staleSent] {
        for (int page = 0; page < 3; ++page) {
            const Bytes request = Receive();
            if (request.size() != kReportSize) {
                return;
            }
            Bytes answer(64, 0);
            answer[1] = page == 2 ? 0x00 : kPageAck; // byte 2 of the report
            Send(answer);
            if (page == 1) {
                Send(Bytes(64, kPageAck));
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

TEST(HidrawLinkState, UnopenedLinkMovesNothing) {
    HidrawLink link;
    Report report{};
    EXPECT_EQ(link.WriteReport(report), 0u);
    EXPECT_EQ(link.LastFailure(), LinkFailure::NotOpen);
    EXPECT_EQ(link.ReadReport(report), 0u);
    EXPECT_FALSE(link.IsOpen());
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

TEST(HidrawLinkState, ReopeningClosesTheHandlesItReplaces) {
    test::TempDir dir;
    const std::string node = dir.Write("node", {});
    const std::size_t before = OpenDescriptors();
    {
        HidrawLink link;
        OpenError error;
        ASSERT_TRUE(link.Open(node, error));
        EXPECT_EQ(OpenDescriptors(), before + 2);
        ASSERT_TRUE(link.Open(node, error));
        EXPECT_EQ(OpenDescriptors(), before + 2);

        // A failed open leaves nothing of the earlier discovery behind.
        EXPECT_FALSE(link.Open(dir.PathOf("missing"), error));
        EXPECT_EQ(error.failure, OpenFailure::NotFound);
        EXPECT_FALSE(error.systemReason.empty());
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(OpenDescriptors(), before);

        ASSERT_TRUE(link.Open(node, error));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
} // namespace corvale::hidraw
