// SPDX-License-Identifier: MIT
// corvale-uhid: the kernel Corvale (KernelCorvale.h) through uhid. The
// kernel's HID core and hidraw offer it as /dev/hidrawN as they would a
// device on a USB port, with no USB in the path.
#include "base/UniqueFd.h"
#include "sim/kernel/KernelCorvale.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

namespace corvale::kernel {
namespace {

// Carries the simulated device's reports over one open /dev/uhid descriptor, on which every
// message is a whole uhid_event. Open must succeed before Serve uses the object; Plug and Pull
// then create and destroy the HID device on that same descriptor, so a restart needs no reopening.
// Output events come in through ReadOutput, and answers leave through SendInput. Flush keeps its
// empty default, as a written input event is already with the kernel.
class UhidTransport final : public Transport {
public:
    explicit UhidTransport(const Settings& settings) : settings_(settings) {}

    bool Open() {
        fd_ = UniqueFd{::open("/dev/uhid", O_RDWR | O_CLOEXEC)};
        if (!fd_) {
            std::perror("corvale-uhid: /dev/uhid");
        }
        return static_cast<bool>(fd_);
    }

    bool Plug() override {
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(event.u.create2.name),
                      sizeof event.u.create2.name, "Corvale test device %04x:%04x",
                      settings_.vendor, settings_.product);
        // The serial is the same at every Plug, so the host can recognise the device after a
        // restart. snprintf cuts a long one to the field and keeps the terminator.
        std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq),
                      sizeof event.u.create2.uniq, "%s", settings_.serial.c_str());
        const std::vector<std::uint8_t> descriptor = ReportDescriptor(settings_.reportSize);
        event.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
        // Declares a USB device to the kernel although no bus is involved.
        event.u.create2.bus = BUS_USB;
        event.u.create2.vendor = settings_.vendor;
        event.u.create2.product = settings_.product;
        event.u.create2.version = 0x0200;
        std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
        if (!Send(event)) {
            std::perror("corvale-uhid: create");
            return false;
        }
        return true;
    }

    void Pull() override {
        uhid_event event{};
        event.type = UHID_DESTROY;
        (void)Send(event);
    }

    int Fd() const override { return fd_.get(); }

    // Each read takes one event. Others, such as the kernel's start, open and close notices, give
    // 0 and Serve polls again.
    int ReadOutput(std::span<std::uint8_t> report) override {
        uhid_event event{};
        if (::read(fd_.get(), &event, sizeof event) <= 0) {
            return -1;
        }
        if (event.type != UHID_OUTPUT) {
            return 0;
        }
        // hidraw hands over the report ID byte (0) with the report, except
        // for a report of the very length of a Corvale's payload.
        const std::uint8_t* data = event.u.output.data;
        std::size_t size = event.u.output.size;
        // With --report-size 8, nine bytes arrive and eight remain. The test for zero keeps the
        // unsigned size from wrapping.
        if (size != kReportSize - 1 && size > 0) {
            ++data;
            --size;
        }
        size = std::min(size, report.size());
        std::memcpy(report.data(), data, size);
        // An ID byte with nothing after it also ends as 0, no report.
        return size == 0 ? 0 : static_cast<int>(size);
    }

    void SendInput(std::span<const std::uint8_t> report) override {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<std::uint16_t>(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        (void)Send(event);
    }

private:
    // The kernel takes an event in one write, so anything but the full size counts as failure.
    bool Send(const uhid_event& event) const {
        return ::write(fd_.get(), &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }

    const Settings& settings_;
    UniqueFd fd_;
};

} // namespace
} // namespace corvale::kernel

int main(int argc, char** argv) {
    corvale::kernel::Settings settings;
    CLI::App app{"A Corvale device on the kernel's uhid interface", "corvale-uhid"};
    corvale::kernel::AddOptions(app, settings);
    CLI11_PARSE(app, argc, argv);
    // Handlers are in place before the device exists, so an early signal reaches Serve as a stop
    // request.
    corvale::kernel::CatchStopSignals();
    corvale::kernel::UhidTransport uhid{settings};
    if (!uhid.Open()) {
        return 1;
    }
    return corvale::kernel::Serve(uhid, settings);
}
