// SPDX-License-Identifier: MIT
#include "sim/kernel/KernelCorvale.h"

#include "sim/VirtualDevice.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace corvale::kernel {
namespace {

// The descriptor's two report counts, which --report-size changes to play a
// device of another shape.
constexpr std::size_t kReportCountAt[] = {15, 21};
// Offsets 15 and 21 in kReportCountAt point at the operand bytes that follow the two 0x95 items
// below. An item added or removed ahead of them shifts both, and ReportDescriptor would then
// overwrite the wrong bytes.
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

// Set by the signal handlers and cleared nowhere, so a stop is final. A handler may only touch a
// type like this one, hence no bool.
volatile std::sig_atomic_t stopRequested = 0;

// What the device does after a report.
enum class Next { Stay, Vanish, Restart };

// The temporary stream closes at the end of the statement, so the line is in the file before the
// caller goes on and a test polling the file sees events in order.
void AppendStatus(const Settings& settings, const std::string& line) {
    std::ofstream(settings.status, std::ios::app) << line << '\n';
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Plays the device's side of the conversation. Serve hands each output report to TakeOutput, which
// passes it to a VirtualDevice, sends the queued answers back through the transport and tells
// Serve by a Next value whether the device stays on the bus. One object lasts for the whole run,
// restart included, while the VirtualDevice inside is replaced after each transfer.
class Corvale {
public:
    Corvale(Transport& transport, const Settings& settings)
        : transport_(transport), settings_(settings),
          inApplication_(settings.applicationMs >= 0) {
        Reset();
    }

    Next TakeOutput(std::span<const std::uint8_t> output) {
        // A report as the protocol numbers its bytes: the report ID (0)
        // first, which neither transport carries.
        Report report{};
        // Bytes shift up by one to leave the ID at 0. A short report keeps zeros in its tail and a
        // long one is cut, so the offsets read below always lie inside the array.
        std::memcpy(report.data() + 1, output.data(), std::min(output.size(), kReportSize - 1));

        const std::uint8_t command = report[kCommandOffset];
        const unsigned page = GetLittleEndian16(report, kPageNumberOffset);
        if (inApplication_) {
            if (command != kCmdEnterBootloader) {
                return Next::Stay; // an application knows no page
            }
            // Cleared before the restart: the same object serves the bootloader once Serve has
            // plugged the device back in.
            inApplication_ = false;
            AppendStatus(settings_, "restarting");
            return Next::Restart;
        }
        // Tested before refused_ is set below, so the refused page does not report itself. With
        // --refuse-page 5, page 5 logs "refused page 5" and page 6 then logs "page 6 after a
        // refused page"; page 5 sent again logs both lines.
        if (command == kCmdWritePage && refused_) {
            AppendStatus(settings_, "page " + std::to_string(page) + " after a refused page");
        }
        // A setting of -1 matches no page, since page numbers are 16-bit and never negative. The
        // line is written before the device answers, so it is on file by the time the host hears
        // of the refusal.
        if (command == kCmdWritePage && static_cast<int>(page) == settings_.refusePage) {
            refused_ = true;
            AppendStatus(settings_, "refused page " + std::to_string(page));
        }

        // The kernel has taken the report whole: the virtual device's verdict
        // shows in what it records and answers. A late copy is waited for
        // here, holding up the next report as a busy device would.
        (void)device_->WriteReport(report);
        // When silent, the device still takes and records the report; its answers just stay queued
        // until Reset discards the device.
        if (!settings_.silent) {
            // A loop, as one page can have two answers with --twice-page.
            while (device_->QueuedAnswers() > 0) {
                Report answer{};
                (void)device_->ReadReport(answer); // whatever its length, a whole report goes out
                Answer(answer);
            }
        }

        // Checked after the answers have gone out, so the host loses the device only once this
        // page is answered. Flush must come before Pull, or the last answer could be lost with the
        // device.
        if (command == kCmdWritePage && static_cast<int>(page) == settings_.vanishAfter) {
            transport_.Flush();
            transport_.Pull();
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
    // Runs at construction and after each finished transfer. Delays and faults belong to the
    // VirtualDevice, so they are set again on the new one and every transfer meets the same
    // behaviour. Neither inApplication_ nor the transport is touched: the host sees no change on
    // the bus.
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
        // The copy delay matters only together with a page to answer twice; --copy-after alone
        // changes nothing.
        if (settings_.twicePage >= 0) {
            device_->SetCopyDelay(std::chrono::milliseconds{settings_.copyAfterMs});
            device_->AddFault(
                {DeviceFault::Kind::LateCopy, static_cast<std::uint16_t>(settings_.twicePage)});
        }
    }

    void Answer(const Report& answer) {
        // Input reports go to the host without the report ID byte.
        transport_.SendInput(std::span(answer).subspan(1));
    }

    // The image is written and closed before the "end" line is appended, so whoever waits for that
    // line can read a complete FILE.image. Each transfer overwrites the previous image, while the
    // status file keeps growing.
    void Finish() {
        const std::vector<std::uint8_t> image = device_->RebuiltImage();
        std::ofstream(settings_.status + ".image", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        std::string line = "end";
        if (!settings_.expect.empty()) {
            std::vector<std::uint8_t> expected = ReadFile(settings_.expect);
            // Rounds the expected file up to whole pages with zero padding, the form the rebuilt
            // image is compared in. One byte over a page becomes two pages; an exact multiple or
            // an empty file keeps its size.
            expected.resize((expected.size() + kPageSize - 1) / kPageSize * kPageSize, 0);
            line += image == expected ? " ok" : " mismatch";
        }
        AppendStatus(settings_, line);
        Reset();
    }

    Transport& transport_;
    // Held by reference, like the transport: both must outlive this object.
    const Settings& settings_;
    std::unique_ptr<VirtualDevice> device_;
    bool refused_ = false; // a page of this transfer was refused
    // Goes from true to false at most once; nothing returns the device to its application.
    bool inApplication_;
};

} // namespace

std::vector<std::uint8_t> ReportDescriptor(unsigned reportSize) {
    std::vector<std::uint8_t> descriptor(std::begin(kReportDescriptor), std::end(kReportDescriptor));
    for (const std::size_t at : kReportCountAt) {
        // The cast loses nothing for sizes from 1 to 255, the range --report-size accepts.
        descriptor[at] = static_cast<std::uint8_t>(reportSize);
    }
    return descriptor;
}

bool StopRequested() {
    return stopRequested != 0;
}

void CatchStopSignals() {
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    std::signal(SIGINT, [](int) { stopRequested = 1; });
}

// Returns 1 when a stop came before the start or a plug failed, and 0 after a signal, a vanish or
// the transport's end.
int Serve(Transport& transport, const Settings& settings) {
    if (stopRequested != 0 || !transport.Plug()) {
        return 1;
    }
    Corvale corvale(transport, settings);
    std::vector<std::uint8_t> output(kReportSize);
    while (stopRequested == 0) {
        pollfd entry{transport.Fd(), POLLIN, 0};
        // Waits at most 200 ms, so a signal landing between the loop test and poll is still
        // noticed soon. A signal during the wait makes poll fail, which also leads back to the
        // loop test.
        if (::poll(&entry, 1, 200) <= 0) {
            continue;
        }
        const int length = transport.ReadOutput(output);
        if (length < 0) {
            break;
        }
        if (length == 0) {
            continue;
        }
        switch (corvale.TakeOutput(std::span(output).first(static_cast<std::size_t>(length)))) {
        case Next::Stay:
            break;
        case Next::Vanish:
            return 0; // it has left the bus itself
        case Next::Restart:
            // The device is off the bus for the whole sleep. At the 60000 ms limit the product is
            // 60,000,000, which fits useconds_t.
            transport.Pull();
            ::usleep(static_cast<useconds_t>(settings.applicationMs) * 1000);
            if (!transport.Plug()) {
                std::fprintf(stderr, "%s: could not come back after the restart\n",
                             settings.status.c_str());
                return 1;
            }
            // Logged only after Plug succeeded, so the line means the device is back.
            AppendStatus(settings, "bootloader back");
            break;
        }
    }
    transport.Pull();
    return 0;
}

// Options left out keep the defaults in Settings, where -1 turns a page fault or the application
// off. CLI11 stores values through references, so `settings` must outlive the parse.
void AddOptions(CLI::App& app, Settings& settings) {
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
    // Zero is a real value here: the device starts in its application and comes back without a
    // pause.
    app.add_option("--application", settings.applicationMs,
                   "Run the application: no page is answered, and the enter-bootloader command "
                   "restarts the device in its bootloader after this many milliseconds")
        ->check(CLI::Range(0, 60000));
    app.add_option("--serial", settings.serial, "Serial number (the HID device's uniq)");
    app.add_option("--report-size", settings.reportSize, "Bytes in each report (default 64)")
        ->check(CLI::Range(1, 255));
}

} // namespace corvale::kernel
