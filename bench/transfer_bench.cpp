// SPDX-License-Identifier: MIT
// How close the program comes to the floors that the link and the device
// set. Each figure compares two measurements taken in the same run, so that
// the machine's speed cancels out:
//
//   engine_ns_per_page  the host's own cost of one page: a 1536-page transfer
//                       against a device that answers at once, drawn nowhere
//   link_vs_floor       that transfer over the hidraw link and a socketpair
//                       device thread, over 1536 bare write/poll/read round
//                       trips through the same kind of socketpair (<= 1.10)
//   window_vs_engine    "Write firmware" in the Qt window (offscreen) against
//                       a device that takes 2 ms an answer, over the same
//                       with a view that draws nothing (<= 1.02)
//   usb_paced_vs_floor  that headless transfer over 1536 x 2 ms
#include "base/UniqueFd.h"
#include "device/linux/HidrawLink.h"
#include "image/FirmwareImage.h"
#include "protocol/FirmwareTransfer.h"
#include "sim/SimulatedHid.h"
#include "sim/VirtualDevice.h"
#include "tests/support/TempDir.h"
#include "ui/Unit1.h"
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvale {
namespace {

constexpr int kPages = static_cast<int>(kMaxImageSize / kPageSize);
constexpr std::chrono::milliseconds kUsbExchange{2};

const std::string& ImageFile() {
    static const test::TempDir dir;
    static const std::string file = dir.Write("image.bin", test::RandomBytes(kMaxImageSize, 1));
    return file;
}

// An observer that shows nothing.
class NullObserver final : public TransferObserver {
public:
    void TransferStarted(std::uint32_t) override {}
    void PageWritten(std::uint32_t, std::uint32_t) override {}
    void PageFailed(std::uint32_t, std::uint32_t, PageResult) override {}
    void EndOfTransferSent() override {}
    void EndOfTransferFailed(LinkFailure) override {}
};

// The image loaded from its file, as every command loads it.
std::span<const std::uint8_t> LoadedImage() {
    static const FirmwareImage* image = [] {
        auto* loaded = new FirmwareImage;
        if (!loaded->Load(ImageFile())) {
            std::abort();
        }
        return loaded;
    }();
    return image->Bytes();
}

// A TForm1 view that draws nothing.
class NullView final : public TForm1View {
public:
    bool ExecuteOpenDialog(std::string& fileName) override {
        fileName = ImageFile();
        return true;
    }
    void ShowMessageBox(const std::string&, const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void MemoAdd(const std::vector<std::string>&) override {}
    void SetProgress(int, int, int) override {}
    void Repaint() override {}
};

void BM_Engine(benchmark::State& state) {
    for (auto _ : state) {
        VirtualDevice device;
        NullObserver observer;
        if (SendFirmware(device, LoadedImage(), observer).outcome != TransferOutcome::Completed) {
            state.SkipWithError("transfer failed");
        }
    }
}

// A device thread at the far end of a SOCK_SEQPACKET socketpair that
// acknowledges every page at once, as hidraw hands reports over.
class SocketDevice {
public:
    SocketDevice() {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends);
        host_.reset(ends[0]);
        device_.reset(ends[1]);
        thread_ = std::thread([this] {
            std::uint8_t request[kReportSize];
            std::uint8_t answer[kReportSize - 1] = {};
            answer[kAnswerStatusOffset - 1] = kPageAck;
            for (;;) {
                const ssize_t size = ::recv(device_.get(), request, sizeof request, 0);
                if (size <= 0) {
                    return;
                }
                if (request[kCommandOffset] == kCmdWritePage) {
                    ::send(device_.get(), answer, sizeof answer, 0);
                }
            }
        });
    }
    ~SocketDevice() {
        ::shutdown(host_.get(), SHUT_RDWR);
        thread_.join();
    }
    int Host() const { return host_.get(); }

private:
    UniqueFd host_;
    UniqueFd device_;
    std::thread thread_;
};

// 1536 bare round trips (write, poll, read) over the socket: the floor that
// any link over it has to stand on.
void FloorRoundTrips(int fd) {
    const Report request = BuildWritePageReport(std::array<std::uint8_t, kPageSize>{}, 0);
    std::uint8_t answer[kReportSize];
    for (int page = 0; page < kPages; ++page) {
        ::write(fd, request.data(), request.size());
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 5000);
        ::read(fd, answer, sizeof answer);
    }
}

// The floor and the transfer over the hidraw link take turns on the same
// device thread, so that drifts in the machine's timing touch both alike.
// The iteration time is the link's; the counters keep both.
void BM_LinkVsFloor(benchmark::State& state) {
    SocketDevice device;
    hidraw::HidrawLink link;
    link.Adopt(UniqueFd{::dup(device.Host())}, UniqueFd{::dup(device.Host())});
    const UniqueFd floorFd{::dup(device.Host())};

    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0;
    double linkSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        FloorRoundTrips(floorFd.get());
        const auto middle = Clock::now();
        NullObserver observer;
        if (SendFirmware(link, LoadedImage(), observer).outcome != TransferOutcome::Completed) {
            state.SkipWithError("transfer failed");
        }
        const auto end = Clock::now();
        floorSeconds += std::chrono::duration<double>(middle - start).count();
        linkSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    state.counters["floor_ns"] =
        benchmark::Counter(floorSeconds * 1e9, benchmark::Counter::kAvgIterations);
    state.counters["link_ns"] =
        benchmark::Counter(linkSeconds * 1e9, benchmark::Counter::kAvgIterations);
}

// The same simulated device, 2 ms an answer, for the window and for the view
// that draws nothing.
SimulatedHid& PacedDevice() {
    static SimulatedHid* hid = [] {
        auto* made = new SimulatedHid;
        made->AddDevice("/dev/hidraw0").SetAnswerDelay(kUsbExchange);
        return made;
    }();
    return *hid;
}

// The window and the view that draws nothing take turns on the same device,
// so that drifts in the machine's timing touch both alike. The iteration
// time is the window's; the counter keeps the headless time beside it.
void BM_WindowVsHeadless(benchmark::State& state) {
    NullView nullView;
    TForm1 headless(nullView, PacedDevice());
    MainWindow window(PacedDevice());
    window.openDialog = [] { return std::optional<QString>(QString::fromStdString(ImageFile())); };
    window.show();
    QCoreApplication::processEvents();

    using Clock = std::chrono::steady_clock;
    double headlessSeconds = 0;
    double windowSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        headless.Button3Click();
        const auto middle = Clock::now();
        window.Form().Button3Click();
        const auto end = Clock::now();
        headlessSeconds += std::chrono::duration<double>(middle - start).count();
        windowSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());

        window.Memo1->clear();
        QCoreApplication::processEvents();
    }
    state.counters["headless_ns"] =
        benchmark::Counter(headlessSeconds * 1e9, benchmark::Counter::kAvgIterations);
    state.counters["window_ns"] =
        benchmark::Counter(windowSeconds * 1e9, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LinkVsFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
BENCHMARK(BM_WindowVsHeadless)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Keeps each benchmark's wall time per iteration, in nanoseconds.
class FigureReporter final : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            nanoseconds[run.run_name.function_name] =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& [name, counter] : run.counters) {
                nanoseconds[name] = counter.value;
            }
        }
    }
};

} // namespace
} // namespace corvale

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    corvale::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& ns = reporter.nanoseconds;
    const double pages = corvale::kPages;
    const double pacedFloor = pages * 1e6 * static_cast<double>(corvale::kUsbExchange.count());
    std::printf("engine_ns_per_page: %.0f\n", ns["BM_Engine"] / pages);
    std::printf("link_vs_floor: %.3f\n", ns["link_ns"] / ns["floor_ns"]);
    std::printf("window_vs_engine: %.3f\n", ns["window_ns"] / ns["headless_ns"]);
    std::printf("usb_paced_vs_floor: %.3f\n", ns["headless_ns"] / pacedFloor);
    return 0;
}
