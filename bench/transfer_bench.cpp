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
//   transfer_*_vs_device
//                       a 1536-page transfer over a device in this process
//                       answering on a bootloader's schedule (2 ms a page,
//                       1 ms, erasing 25 ms every 32 pages, erasing 800 ms
//                       on page 0), over the device's own time (<= 1.02;
//                       <= 1.03 erasing as the pages come)
//   station_16_vs_1     a station writing 16 boards plugged in at once, each
//                       answering after 2 ms, until the last one's record,
//                       over the same for one board (<= 1.05)
//   station_arrival_to_first_page_ms
//                       from a board's arrival on the bus to its first page,
//                       with the station waiting on the bus's events
#include "base/UniqueFd.h"
#include "cli/CorvaleFlash.h"
#include "device/linux/HidrawLink.h"
#include "image/FirmwareImage.h"
#include "protocol/FirmwareTransfer.h"
#include "sim/SimulatedHid.h"
#include "sim/VirtualDevice.h"
#include "tests/support/BorrowedBackend.h"
#include "tests/support/TempDir.h"
#include "ui/Unit1.h"
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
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

// A bootloader whose answers come on its own schedule: each page's after
// `pace`, or after `erase` where it erases flash first (every `every`-th
// page; 0: page 0 alone). The figure is the transfer's time over the
// device's own, the sum of its answer times: what the transfer's checks for
// an answer sent twice cost a write beyond the device.
struct DeviceProfile {
    const char* name;
    std::chrono::milliseconds pace;
    std::chrono::milliseconds erase;
    unsigned every;
};
constexpr DeviceProfile kProfiles[] = {
    {"transfer_2ms_vs_device", std::chrono::milliseconds{2}, {}, 0},
    {"transfer_1ms_vs_device", std::chrono::milliseconds{1}, {}, 0},
    {"transfer_erase_25ms_every_32_vs_device", std::chrono::milliseconds{2}, std::chrono::milliseconds{25}, 32},
    {"transfer_erase_800ms_first_vs_device", std::chrono::milliseconds{2}, std::chrono::milliseconds{800}, 0},
};

// The device of a profile: each answer arrives on its schedule, to the
// microsecond, and is read as it arrives (the read spins for its last
// moments, so that no sleep's lateness is counted as the transfer's). A
// pause sleeps, as on a real link: what the transfer waits for is counted
// whole.
class ScheduledLink final : public DeviceLink {
public:
    using Clock = std::chrono::steady_clock;
    explicit ScheduledLink(const DeviceProfile& profile) : profile_(profile) {}

    Clock::duration AnswerTimeOf(int page) const {
        const bool erases = profile_.erase.count() > 0 &&
                            (profile_.every == 0 ? page == 0 : page % static_cast<int>(profile_.every) == 0);
        return erases ? Clock::duration{profile_.erase} : Clock::duration{profile_.pace};
    }
    LinkResult WriteReport(const Report& report) override {
        if (report[kCommandOffset] == kCmdWritePage) {
            answers_.push_back(Clock::now() + AnswerTimeOf(GetLittleEndian16(report, kPageNumberOffset)));
        }
        return {};
    }
    LinkResult ReadReport(Report& report) override {
        if (answers_.empty()) {
            return Unexpected{LinkFailure::Timeout};
        }
        // Asleep until just before it, as a thread waiting on a device is.
        constexpr auto kSpin = std::chrono::microseconds{200};
        if (answers_.front() - Clock::now() > 2 * kSpin) {
            std::this_thread::sleep_until(answers_.front() - kSpin);
        }
        while (Clock::now() < answers_.front()) {
        }
        answers_.pop_front();
        report = Report{};
        report[kAnswerStatusOffset] = kPageAck;
        return {};
    }
    std::size_t DropQueuedAnswers() override {
        std::size_t dropped = 0;
        while (!answers_.empty() && answers_.front() <= Clock::now()) {
            answers_.pop_front();
            ++dropped;
        }
        return dropped;
    }

    void Pause(std::chrono::microseconds duration) override {
        ++pauses;
        DeviceLink::Pause(duration);
    }
    int pauses = 0;

private:
    const DeviceProfile& profile_;
    std::deque<Clock::time_point> answers_;
};

void BM_TransferVsDevice(benchmark::State& state) {
    const DeviceProfile& profile = kProfiles[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(profile.name);
    double ratioSum = 0;
    double waits = 0;
    for (auto _ : state) {
        ScheduledLink device(profile);
        std::chrono::steady_clock::duration own{0};
        for (int page = 0; page < kPages; ++page) {
            own += device.AnswerTimeOf(page);
        }
        NullObserver observer;
        const auto start = std::chrono::steady_clock::now();
        if (SendFirmware(device, LoadedImage(), observer).outcome != TransferOutcome::Completed) {
            state.SkipWithError("transfer failed");
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        waits += device.pauses;
        state.SetIterationTime(took.count());
        ratioSum += took.count() / std::chrono::duration<double>(own).count();
    }
    state.counters[profile.name] = benchmark::Counter(ratioSum, benchmark::Counter::kAvgIterations);
    state.counters[std::string(profile.name) + "_waits"] =
        benchmark::Counter(waits, benchmark::Counter::kAvgIterations);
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

// The station's boards: a backend over a simulated bus that notes when the
// first page of any of its links goes out.
class FirstPageClock final : public HidBackend {
public:
    using Clock = std::chrono::steady_clock;
    explicit FirstPageClock(SimulatedHid& bus) : bus_(bus) {}
    HidEnumerator& Enumerator() override { return bus_.Enumerator(); }
    std::unique_ptr<HidChangeMonitor> NewChangeMonitor() override {
        return bus_.NewChangeMonitor();
    }
    std::unique_ptr<HidLink> NewLink() override {
        return std::make_unique<TimedLink>(bus_.NewLink(), firstPage_);
    }
    Clock::time_point FirstPage() const {
        return Clock::time_point{Clock::duration{firstPage_.load()}};
    }

private:
    class TimedLink final : public HidLink {
    public:
        TimedLink(std::unique_ptr<HidLink> inner, std::atomic<Clock::rep>& firstPage)
            : inner_(std::move(inner)), firstPage_(firstPage) {}
        OpenResult Open(const std::string& path) override { return inner_->Open(path); }
        void Close() override { inner_->Close(); }
        bool IsOpen() const override { return inner_->IsOpen(); }
        LinkResult WriteReport(const Report& report) override {
            if (report[kCommandOffset] == kCmdWritePage) {
                Clock::rep none = 0;
                firstPage_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
            }
            return inner_->WriteReport(report);
        }
        LinkResult ReadReport(Report& report) override {
            inner_->SetTimeout(Timeout());
            inner_->SetWaitHook(GetWaitHook());
            return inner_->ReadReport(report);
        }
        std::size_t DropQueuedAnswers() override { return inner_->DropQueuedAnswers(); }

    private:
        std::unique_ptr<HidLink> inner_;
        std::atomic<Clock::rep>& firstPage_;
    };

    SimulatedHid& bus_;
    std::atomic<Clock::rep> firstPage_{0};
};

// A board's end record: its start record comes before its first page,
// and says nothing of how long its write took.
std::size_t EndRecordsIn(const std::string& file) {
    std::ifstream in(file);
    std::size_t ends = 0;
    for (std::string line; std::getline(in, line);) {
        ends += line.find(R"("record":"end")") != std::string::npos ? 1u : 0u;
    }
    return ends;
}

// Runs `corvale-flash --log LOG station IMAGE` over `boards` until `count`
// records are on the disk (then Ctrl-C, as the operator would), and gives
// the seconds from its start to the last record.
double StationUntilRecorded(HidBackend& boards, std::size_t count) {
    static const test::TempDir dir;
    // 320 pages: 0.64 s a board at 2 ms a page.
    static const std::string image = dir.Write("station.bin", test::RandomBytes(10240, 2));
    const std::string log = dir.PathOf("line.log");
    std::filesystem::remove(log);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::atomic<Clock::rep> recorded{0};
    std::thread operatorAtTheLine([&] {
        // A stat a millisecond, the lines counted only when the log grew: a
        // watcher that read the log over and over would take the CPU the
        // boards' threads need.
        std::uintmax_t size = 0;
        for (;;) {
            std::error_code none;
            const std::uintmax_t now = std::filesystem::file_size(log, none);
            if (!none && now != size) {
                size = now;
                if (EndRecordsIn(log) >= count) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        recorded = (Clock::now() - start).count();
        std::raise(SIGINT);
    });
    std::ostringstream out, err;
    const int code = cli::RunCorvaleFlash(
        {"--log", log, "station", image}, cli::Console{out, err},
        [&](const cli::Options&) { return std::make_unique<test::BorrowedBackend>(boards); });
    operatorAtTheLine.join();
    if (code != 0) {
        std::fprintf(stderr, "station failed (%d): %s\n", code, err.str().c_str());
        std::abort();
    }
    return std::chrono::duration<double>(Clock::duration{recorded.load()}).count();
}
// A bus of `count` boards plugged in at once, each answering after 2 ms.
std::unique_ptr<SimulatedHid> PluggedAtOnce(unsigned count) {
    auto bus = std::make_unique<SimulatedHid>();
    for (unsigned i = 0; i < count; ++i) {
        // Appended: GCC 12 misreads "literal" + std::string as an overlapping copy.
        const std::string number = std::to_string(i);
        bus->AddDevice(std::string("/dev/hidraw").append(number), kCorvaleIds,
                       std::string("B").append(number))
            .SetAnswerDelay(kUsbExchange);
    }
    return bus;
}

// One board and sixteen take turns, so that drifts in the machine's timing
// touch both alike; the figure is the median of the turns' ratios, which a
// turn that met other work on the machine does not move. The iteration time
// is the sixteen's.
void BM_StationSixteenVsOne(benchmark::State& state) {
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto one = PluggedAtOnce(1);
        FirstPageClock oneBoard(*one);
        const double oneSeconds = StationUntilRecorded(oneBoard, 1);
        const auto sixteen = PluggedAtOnce(16);
        FirstPageClock sixteenBoards(*sixteen);
        const double sixteenSeconds = StationUntilRecorded(sixteenBoards, 16);
        ratios.push_back(sixteenSeconds / oneSeconds);
        state.SetIterationTime(sixteenSeconds);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["station_ratio"] = ratios[ratios.size() / 2];
}

// A board plugged in 100 ms after the station started waiting.
void BM_StationArrivalToFirstPage(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        auto bus = PluggedAtOnce(1);
        const auto arrives = SimulatedHid::Clock::now() + std::chrono::milliseconds{100};
        bus->Schedule("/dev/hidraw0", arrives);
        FirstPageClock board(*bus);
        StationUntilRecorded(board, 1);
        const double seconds = std::chrono::duration<double>(board.FirstPage() - arrives).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["arrival_ns"] =
        benchmark::Counter(total * 1e9, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TransferVsDevice)
    ->DenseRange(0, static_cast<int>(std::size(kProfiles)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_LinkVsFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
BENCHMARK(BM_WindowVsHeadless)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StationSixteenVsOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_StationArrivalToFirstPage)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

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
    for (const corvale::DeviceProfile& profile : corvale::kProfiles) {
        // Targets: 1.02 of the device's time, 1.03 where it erases as the pages come.
        std::printf("%s: %.3f (target <= %.2f; %.0f waits for quiet a write)\n", profile.name,
                    ns[profile.name], profile.erase.count() > 0 && profile.every > 0 ? 1.03 : 1.02,
                    ns[std::string(profile.name) + "_waits"]);
    }
    std::printf("station_16_vs_1: %.3f\n", ns["station_ratio"]);
    std::printf("station_arrival_to_first_page_ms: %.1f\n", ns["arrival_ns"] / 1e6);
    return 0;
}
