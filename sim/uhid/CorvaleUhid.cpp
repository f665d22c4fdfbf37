// SPDX-License-Identifier: MIT
// corvale-uhid: a Corvale device made real to the Linux kernel through uhid.
//
// The kernel's HID core and hidraw driver then offer it as /dev/hidrawN, the
// same way as a device on a USB port, so the whole program can be tried on a
// real kernel (end-to-end tests in a virtual machine). The bootloader's logic
// is the VirtualDevice's; this program only carries its reports.
//
//   corvale-uhid --status FILE [--vendor HEX] [--product HEX] [--refuse-page K]
//                [--twice-page K [--copy-after MS]] [--silent] [--vanish-after K]
//                [--expect IMAGE] [--serial SN] [--report-size N]
//                [--application MS] [--answer-after MS] [--erase MS/K]
//
// On every end-of-transfer command it writes the image it rebuilt to
// FILE.image, appends "end" (or, with --expect, "end ok" / "end mismatch") to
// FILE and starts afresh for the next transfer. An enter-bootloader command
// appends "enter-bootloader". A page it refuses appends "refused page K", and
// any page sent after that "page K after a refused page".
//
// --application plays a board running its application: pages go unanswered,
// and the enter-bootloader command takes it off the bus ("restarting" in
// FILE) until its bootloader comes back MS milliseconds later with the same
// numbers and serial ("bootloader back"), as a USB device re-enumerates.
//
// --answer-after makes every answer take MS milliseconds, as a device on a
// bus takes its time; --erase makes the answer of every K-th page (0, K,
// 2K...; K = 0: page 0 alone) take MS milliseconds instead, as a bootloader
// that erases flash as the pages come (or the whole application area first).
//
// --twice-page answers page K a second time, MS milliseconds (default 20)
// after the first answer; meanwhile the device takes nothing else, so the
// copy reaches the host after its next page and ahead of that page's answer.
#include "base/UniqueFd.h"
#include "sim/VirtualDevice.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

namespace corvale {
namespace {

// A vendor-defined collection with one 64-byte input and one 64-byte output
// report and no report IDs: the shape of the Corvale bootloader. The two
// report counts (offsets kReportCountAt) can be changed to play a device of
// another shape.
constexpr std::size_t kReportCountAt[] = {15, 21};
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,       // Usage (0x01)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x01,       //   Usage (0x01)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x01,       //   Usage (0x01)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

volatile std::sig_atomic_t stopRequested = 0;

struct Settings {
    std::string status;
    std::string expect;
    unsigned vendor = 0x0483;
    unsigned product = 0xA046;
    int refusePage = -1;
    int twicePage = -1;
    unsigned copyAfterMs = 20;
    int vanishAfter = -1;
    bool silent = false;
    std::string serial;
    unsigned reportSize = 64;
    int applicationMs = -1; // starts in its application when >= 0
    unsigned answerAfterMs = 0;
    unsigned eraseMs = 0;
    unsigned eraseEvery = 0;
};

// What the device does after a report.
enum class Next { Stay, Vanish, Restart };

bool Send(int fd, const uhid_event& event) {
    return ::write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool Create(int fd, const Settings& settings) {
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name,
                  "Corvale test device %04x:%04x", settings.vendor, settings.product);
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof event.u.create2.uniq, "%s",
                  settings.serial.c_str());
    event.u.create2.rd_size = sizeof kReportDescriptor;
    event.u.create2.bus = BUS_USB;
    event.u.create2.vendor = settings.vendor;
    event.u.create2.product = settings.product;
    event.u.create2.version = 0x0200;
    std::memcpy(event.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
    for (const std::size_t at : kReportCountAt) {
        event.u.create2.rd_data[at] = static_cast<std::uint8_t>(settings.reportSize);
    }
    return Send(fd, event);
}

void Destroy(int fd) {
    uhid_event event{};
    event.type = UHID_DESTROY;
    Send(fd, event);
}

void AppendStatus(const Settings& settings, const std::string& line) {
    std::ofstream(settings.status, std::ios::app) << line << '\n';
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class UhidCorvale {
public:
    UhidCorvale(int fd, const Settings& settings)
        : fd_(fd), settings_(settings), inApplication_(settings.applicationMs >= 0) {
        Reset();
    }

    Next TakeOutput(const std::uint8_t* data, std::size_t size) {
        // hidraw hands over the report ID byte (0) with the report.
        Report report{};
        const std::size_t offset = size == kReportSize - 1 ? 1 : 0;
        std::memcpy(report.data() + offset, data, std::min(size, kReportSize - offset));

        const std::uint8_t command = report[kCommandOffset];
        const unsigned page = GetLittleEndian16(report, kPageNumberOffset);
        if (inApplication_) {
            if (command != kCmdEnterBootloader) {
                return Next::Stay; // an application knows no page
            }
            inApplication_ = false;
            AppendStatus(settings_, "restarting");
            return Next::Restart;
        }
        if (command == kCmdWritePage && refused_) {
            AppendStatus(settings_, "page " + std::to_string(page) + " after a refused page");
        }
        if (command == kCmdWritePage && static_cast<int>(page) == settings_.refusePage) {
            refused_ = true;
            AppendStatus(settings_, "refused page " + std::to_string(page));
        }

        // The kernel has taken the report whole: the virtual device's verdict
        // shows in what it records and answers. A late copy is waited for
        // here, holding up the next report as a busy device would.
        (void)device_->WriteReport(report);
        if (!settings_.silent) {
            while (device_->QueuedAnswers() > 0) {
                Report answer{};
                (void)device_->ReadReport(answer); // whatever its length, uhid sends 64 bytes
                Answer(answer);
            }
        }

        if (command == kCmdWritePage && static_cast<int>(page) == settings_.vanishAfter) {
            Destroy(fd_);
            AppendStatus(settings_, "vanished after page " + std::to_string(page));
            return Next::Vanish;
        }
        if (command == kCmdEndOfTransfer) {
            Finish();
        } else if (command == kCmdEnterBootloader) {
            AppendStatus(settings_, "enter-bootloader");
        }
        return Next::Stay;
    }

private:
    void Reset() {
        refused_ = false;
        device_ = std::make_unique<VirtualDevice>();
        device_->SetAnswerDelay(std::chrono::milliseconds{settings_.answerAfterMs});
        device_->SetErase(std::chrono::milliseconds{settings_.eraseMs}, settings_.eraseEvery);
        // Its answers are read here as it sends them, however long they take.
        device_->SetTimeout(std::chrono::minutes{2});
        if (settings_.refusePage >= 0) {
            device_->AddFault(
                {DeviceFault::Kind::RefusePage, static_cast<std::uint16_t>(settings_.refusePage)});
        }
        if (settings_.twicePage >= 0) {
            device_->SetCopyDelay(std::chrono::milliseconds{settings_.copyAfterMs});
            device_->AddFault(
                {DeviceFault::Kind::LateCopy, static_cast<std::uint16_t>(settings_.twicePage)});
        }
    }

    void Answer(const Report& answer) {
        // Input reports go to the kernel without the report ID byte.
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = kReportSize - 1;
        std::memcpy(event.u.input2.data, answer.data() + 1, kReportSize - 1);
        Send(fd_, event);
    }

    void Finish() {
        const std::vector<std::uint8_t> image = device_->RebuiltImage();
        std::ofstream(settings_.status + ".image", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        std::string line = "end";
        if (!settings_.expect.empty()) {
            std::vector<std::uint8_t> expected = ReadFile(settings_.expect);
            expected.resize((expected.size() + kPageSize - 1) / kPageSize * kPageSize, 0);
            line += image == expected ? " ok" : " mismatch";
        }
        AppendStatus(settings_, line);
        Reset();
    }

    int fd_;
    const Settings& settings_;
    std::unique_ptr<VirtualDevice> device_;
    bool refused_ = false; // a page of this transfer was refused
    bool inApplication_;
};

int Run(const Settings& settings) {
    const UniqueFd uhid{::open("/dev/uhid", O_RDWR | O_CLOEXEC)};
    const int fd = uhid.get();
    if (!uhid) {
        std::perror("corvale-uhid: /dev/uhid");
        return 1;
    }
    if (!Create(fd, settings)) {
        std::perror("corvale-uhid: create");
        return 1;
    }
    UhidCorvale corvale(fd, settings);
    while (stopRequested == 0) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) {
            continue;
        }
        uhid_event event{};
        if (::read(fd, &event, sizeof event) <= 0) {
            break;
        }
        if (event.type != UHID_OUTPUT) {
            continue;
        }
        switch (corvale.TakeOutput(event.u.output.data, event.u.output.size)) {
        case Next::Stay:
            break;
        case Next::Vanish:
            return 0; // it has destroyed itself
        case Next::Restart:
            Destroy(fd);
            ::usleep(static_cast<useconds_t>(settings.applicationMs) * 1000);
            if (!Create(fd, settings)) {
                std::perror("corvale-uhid: create after the restart");
                return 1;
            }
            AppendStatus(settings, "bootloader back");
            break;
        }
    }
    Destroy(fd);
    return 0;
}

} // namespace
} // namespace corvale

int main(int argc, char** argv) {
    corvale::Settings settings;
    CLI::App app{"A Corvale device on the kernel's uhid interface", "corvale-uhid"};
    app.add_option("--status", settings.status, "File that records what the device saw")
        ->required();
    app.add_option("--expect", settings.expect, "Image the device must end up holding");
    app.add_option("--vendor", settings.vendor, "USB vendor ID (hex with 0x)");
    app.add_option("--product", settings.product, "USB product ID (hex with 0x)");
    app.add_option("--refuse-page", settings.refusePage, "Refuse this page");
    app.add_option("--vanish-after", settings.vanishAfter, "Disappear after answering this page");
    app.add_option("--twice-page", settings.twicePage, "Answer this page twice, the copy late");
    app.add_option("--copy-after", settings.copyAfterMs,
                   "Milliseconds between the first answer and its copy (default 20)");
    app.add_flag("--silent", settings.silent, "Never answer a page");
    app.add_option("--answer-after", settings.answerAfterMs,
                   "Milliseconds each answer takes (default 0)")
        ->check(CLI::Range(0, 60000));
    std::string erase;
    app.add_option("--erase", erase,
                   "MS/K: the answer of every K-th page takes MS milliseconds (K = 0: page 0 "
                   "alone), as a bootloader that erases flash")
        ->check([&settings](const std::string& text) -> std::string {
            unsigned ms = 0, every = 0;
            int used = 0;
            if (std::sscanf(text.c_str(), "%u/%u%n", &ms, &every, &used) != 2 ||
                static_cast<std::size_t>(used) != text.size() || ms > 60000) {
                return "expected MS/K, such as 25/32 or 800/0";
            }
            settings.eraseMs = ms;
            settings.eraseEvery = every;
            return "";
        });
    app.add_option("--application", settings.applicationMs,
                   "Run the application: no page is answered, and the enter-bootloader command "
                   "restarts the device in its bootloader after this many milliseconds")
        ->check(CLI::Range(0, 60000));
    app.add_option("--serial", settings.serial, "Serial number (the HID device's uniq)");
    app.add_option("--report-size", settings.reportSize, "Bytes in each report (default 64)")
        ->check(CLI::Range(1, 255));
    CLI11_PARSE(app, argc, argv);

    std::signal(SIGTERM, [](int) { corvale::stopRequested = 1; });
    std::signal(SIGINT, [](int) { corvale::stopRequested = 1; });
    return corvale::Run(settings);
}
