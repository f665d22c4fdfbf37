// SPDX-License-Identifier: MIT
// The Windows link over a message-mode named pipe: like a HID handle, it
// keeps report boundaries, queues input, supports overlapped I/O with
// cancellation, and breaks when its server goes. A HID handle hands input
// reports over with their ID byte, so the device end sends whole reports.
#include "base/windows/Win32.h"
#include "device/windows/WinHidLink.h"
#include "tests/support/LinkContract.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <windows.h>

namespace corvale::winhid {
namespace {

using test::LinkContract;
using test::ReportBytes;
using win32::UniqueHandle;
using namespace std::chrono_literals;

// One request on the server's end, waited for. The server is opened for
// overlapped I/O: on a synchronous handle, Windows would hold the peer's
// disconnect back until a read blocked in another thread ends, which it
// never would.
bool ServerIo(HANDLE server, bool write, void* data, DWORD size, DWORD& moved) {
    const UniqueHandle event{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL started = write ? WriteFile(server, data, size, nullptr, &overlapped)
                               : ReadFile(server, data, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        moved = 0;
        return false;
    }
    return GetOverlappedResult(server, &overlapped, &moved, TRUE) != 0;
}

// The device's end is the pipe's server; the link holds the client, once
// for writing and once (duplicated) for reading, as it holds a HID device.
class PipePeer final : public test::LinkPeer {
public:
    PipePeer() {
        static std::atomic<int> counter{0};
        const std::string name = "\\\\.\\pipe\\corvale-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++);
        server_.reset(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                       4096, 4096, 0, nullptr));
        EXPECT_TRUE(server_.valid());
        UniqueHandle client{CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)};
        EXPECT_TRUE(client.valid());
        DWORD mode = PIPE_READMODE_MESSAGE;
        EXPECT_TRUE(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr));
        const UniqueHandle connected{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        OVERLAPPED connecting{};
        connecting.hEvent = connected.get();
        // The client is there already: the connection is made at once.
        EXPECT_TRUE(ConnectNamedPipe(server_.get(), &connecting) ||
                    GetLastError() == ERROR_PIPE_CONNECTED);
        HANDLE reader = INVALID_HANDLE_VALUE;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), client.get(), GetCurrentProcess(), &reader,
                                    0, FALSE, DUPLICATE_SAME_ACCESS));
        link_.Adopt(std::move(client), UniqueHandle{reader});
        link_.SetTimeout(5s);
    }
    ~PipePeer() override {
        Unplug();
        responder_.Join();
    }

    DeviceLink& Link() override { return link_; }
    void Send(const Report& report, std::size_t length) override {
        ReportBytes message(report.begin(), report.end());
        message.resize(length, 0);
        DWORD written = 0;
        ASSERT_TRUE(ServerIo(server_.get(), true, message.data(),
                             static_cast<DWORD>(message.size()), written));
        ASSERT_EQ(written, message.size());
    }
    std::vector<ReportBytes> Received() override {
        std::vector<ReportBytes> received = responder_.Taken();
        for (;;) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(server_.get(), nullptr, 0, nullptr, &waiting, nullptr) ||
                waiting == 0) {
                return received;
            }
            received.push_back(ReceiveOne());
        }
    }
    void RespondWith(test::Responder::Respond respond) override {
        responder_.Start([this] { return ReceiveOne(); },
                         [this](const Report& answer) { Send(answer, kReportSize); },
                         std::move(respond));
    }
    void AwaitResponses(std::size_t requests) override { responder_.Await(requests); }
    void Unplug() override {
        // The client's requests fail as a removed device's do; the handle
        // itself stays until the peer goes, so no thread uses a closed one.
        DisconnectNamedPipe(server_.get());
    }
    std::unique_ptr<DeviceLink> UnopenedLink() override { return std::make_unique<WinHidLink>(); }

private:
    ReportBytes ReceiveOne() {
        ReportBytes message(256);
        DWORD size = 0;
        if (!ServerIo(server_.get(), false, message.data(), static_cast<DWORD>(message.size()),
                      size)) {
            size = 0;
        }
        message.resize(size);
        return message;
    }

    WinHidLink link_;
    UniqueHandle server_;
    test::Responder responder_;
};

INSTANTIATE_TEST_SUITE_P(Windows, LinkContract,
                         ::testing::Values(test::LinkBackend{
                             "Windows", [] { return std::make_unique<PipePeer>(); }}),
                         test::BackendName{});

// A file cannot be deleted while a handle opened without FILE_SHARE_DELETE
// is open on it: so a successful delete proves the link let go of it.
bool Deletable(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

TEST(WinHidLink, ReopeningClosesTheHandlesItReplaces) {
    test::TempDir dir;
    const std::string first = dir.Write("first", {});
    const std::string second = dir.Write("second", {});
    const std::string third = dir.Write("third", {});
    {
        WinHidLink link;
        ASSERT_TRUE(link.Open(first).has_value());
        EXPECT_FALSE(Deletable(first)); // held while open

        ASSERT_TRUE(link.Open(second).has_value());
        EXPECT_TRUE(Deletable(first));

        // A failed open leaves nothing of the earlier discovery behind.
        const OpenResult missing = link.Open(dir.PathOf("missing"));
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().failure, OpenFailure::NotFound);
        EXPECT_FALSE(missing.error().systemReason.empty());
        EXPECT_FALSE(link.IsOpen());
        EXPECT_TRUE(Deletable(second));

        ASSERT_TRUE(link.Open(third).has_value());
    }
    EXPECT_TRUE(Deletable(third)); // closed with the link
}

} // namespace
} // namespace corvale::winhid
