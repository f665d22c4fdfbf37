// SPDX-License-Identifier: MIT
// The hidraw link over a SOCK_SEQPACKET socketpair: like a hidraw node, it
// keeps report boundaries, queues input, and hangs up when its peer goes.
// hidraw hands unnumbered input reports over without their ID byte, so the
// device end sends payloads alone.
#include "base/UniqueFd.h"
#include "device/linux/HidrawLink.h"
#include "tests/support/CaseName.h"
#include "tests/support/LinkContract.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvale::hidraw {
namespace {

using test::LinkContract;
using test::ReportBytes;
using namespace std::chrono_literals;

class SocketPeer final : public test::LinkPeer {
public:
    SocketPeer() {
        std::signal(SIGPIPE, SIG_IGN); // a write to a gone peer must fail, not kill
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        // Opened twice, like a hidraw node: one descriptor to write, one to read.
        link_.Adopt(UniqueFd{::fcntl(ends[0], F_DUPFD_CLOEXEC, 0)}, UniqueFd{ends[0]});
        device_.reset(ends[1]);
        link_.SetTimeout(5s);
    }
    ~SocketPeer() override {
        Unplug();
        responder_.Join();
    }

    DeviceLink& Link() override { return link_; }
    void Send(const Report& report, std::size_t length) override {
        // Whole: the 64 payload bytes, as hidraw gives an unnumbered report;
        // longer: zeros after the report.
        ReportBytes message(report.begin(), report.end());
        message.resize(length, 0);
        const int fd = device_.get();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, message.data() + 1, length - 1, 0), static_cast<ssize_t>(length - 1));
    }
    std::vector<ReportBytes> Received() override {
        std::vector<ReportBytes> received = responder_.Taken();
        for (ReportBytes message = ReceiveOne(MSG_DONTWAIT); !message.empty();
             message = ReceiveOne(MSG_DONTWAIT)) {
            received.push_back(std::move(message));
        }
        return received;
    }
    void RespondWith(test::Responder::Respond respond) override {
        responder_.Start([this] { return ReceiveOne(0); },
                         [this](const Report& answer) { Send(answer, kReportSize); },
                         std::move(respond));
    }
    void AwaitResponses(std::size_t requests) override { responder_.Await(requests); }
    void Unplug() override {
        // Hangs the link's end up as a removed device does, and wakes a
        // responder blocked in recv; the descriptor itself stays until the
        // peer goes, so no thread ever uses a closed one.
        ::shutdown(device_.get(), SHUT_RDWR);
    }
    std::unique_ptr<DeviceLink> UnopenedLink() override { return std::make_unique<HidrawLink>(); }

private:
    ReportBytes ReceiveOne(int flags) {
        ReportBytes message(256);
        const ssize_t size = ::recv(device_.get(), message.data(), message.size(), flags);
        message.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return message;
    }

    HidrawLink link_;
    UniqueFd device_;
    test::Responder responder_;
};

INSTANTIATE_TEST_SUITE_P(Hidraw, LinkContract,
                         ::testing::Values(test::LinkBackend{
                             "Hidraw", [] { return std::make_unique<SocketPeer>(); }}),
                         test::BackendName{});

// A device may answer and then vanish: input still queued counts before the
// hang-up, as hidraw delivers it.
TEST(HidrawLink, AnswerQueuedBeforeTheDeviceWentIsStillRead) {
    SocketPeer peer;
    Report answer{};
    answer[kAnswerStatusOffset] = kPageAck;
    peer.Send(answer, kReportSize);
    peer.Unplug();

    Report report{};
    EXPECT_TRUE(peer.Link().ReadReport(report).has_value());
    EXPECT_EQ(report, answer);
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

TEST(HidrawLink, ReopeningClosesTheHandlesItReplaces) {
    test::TempDir dir;
    const std::string node = dir.Write("node", {});
    const std::size_t before = OpenDescriptors();
    {
        HidrawLink link;
        ASSERT_TRUE(link.Open(node).has_value());
        EXPECT_EQ(OpenDescriptors(), before + 2);
        ASSERT_TRUE(link.Open(node).has_value());
        EXPECT_EQ(OpenDescriptors(), before + 2);

        // A failed open leaves nothing of the earlier discovery behind.
        const OpenResult missing = link.Open(dir.PathOf("missing"));
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().failure, OpenFailure::NotFound);
        EXPECT_FALSE(missing.error().systemReason.empty());
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(OpenDescriptors(), before);

        ASSERT_TRUE(link.Open(node).has_value());
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A write the bus failed (EPROTO, as a board pulled out in the middle of it
// makes usbhid's fail) is the device gone once hidraw hangs up, even a
// moment after the failure; while it does not, the bus's own fault. The
// system's own word for a removed device needs no waiting.
struct WriteFailureCase {
    const char* name;
    int error;
    std::optional<std::chrono::milliseconds> hangsUpAfter; // nullopt: it stays
    LinkFailure told;
};

class FailedWrite : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(FailedWrite, IsTheDeviceGoneOnlyWhenItHangsUp) {
    const WriteFailureCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd ours{ends[0]};
    UniqueFd device{ends[1]};
    std::thread pull;
    if (c.hangsUpAfter) {
        pull = std::thread([&device, after = *c.hangsUpAfter] {
            std::this_thread::sleep_for(after);
            device.reset();
        });
    }
    const auto began = std::chrono::steady_clock::now();

    EXPECT_EQ(FailureOfWrite(c.error, ours.get(), 200ms), c.told);

    const auto took = std::chrono::steady_clock::now() - began;
    if (pull.joinable()) {
        pull.join();
    }
    if (c.told == LinkFailure::SystemError && !c.hangsUpAfter) {
        EXPECT_GE(took, 200ms); // it waited for a hang-up that never came
    }
    if (c.error == ENODEV || c.error == EINVAL) {
        EXPECT_LT(took, 100ms); // nothing to wait for
    }
    if (c.told == LinkFailure::Gone && c.hangsUpAfter) {
        EXPECT_LT(took, 150ms); // told as soon as it hangs up, not at the end of the wait
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, FailedWrite, ::testing::Values(
    WriteFailureCase{"RemovedSaysSoAtOnce", ENODEV, std::nullopt, LinkFailure::Gone},
    WriteFailureCase{"BusFailsAsTheBoardIsPulled", EPROTO, 20ms, LinkFailure::Gone},
    WriteFailureCase{"BusFailsAndTheBoardStays", EPROTO, std::nullopt, LinkFailure::SystemError},
    WriteFailureCase{"HostControllerGoneWithIt", ESHUTDOWN, 0ms, LinkFailure::Gone},
    WriteFailureCase{"IoErrorAsTheBoardIsPulled", EIO, 20ms, LinkFailure::Gone},
    WriteFailureCase{"CrcErrorAndTheBoardStays", EILSEQ, std::nullopt, LinkFailure::SystemError},
    WriteFailureCase{"NoFaultOfTheBus", EINVAL, 0ms, LinkFailure::SystemError}),
    test::CaseName{});
// clang-format on

} // namespace
} // namespace corvale::hidraw
