// SPDX-License-Identifier: MIT
// corvale-gadget: the kernel Corvale (KernelCorvale.h) as a USB device. A
// gadget made through configfs with one HID function (usb_f_hid) is bound
// to a free dummy_hcd device controller; the host side of that controller
// enumerates it, and usbhid offers it as /dev/hidrawN as it would a board
// on a port: its reports cross the bus as interrupt transfers. The device's
// end is /dev/hidgN. A pull unbinds the gadget, a plug binds it again.
//
// Needs configfs mounted at /sys/kernel/config and the modules libcomposite,
// usb_f_hid, dummy_hcd (num=N for N boards at once) and usbhid loaded.
#include "base/UniqueFd.h"
#include "sim/kernel/KernelCorvale.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvale::kernel {
namespace {

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* kControllers = "/sys/class/udc";
// How long an answer may wait for the host to take it: a host that has
// closed the device polls it no more, and the answer then waits in the
// endpoint for whoever opens the device next, as on a real bus; the device
// gives up on it meanwhile.
constexpr std::chrono::seconds kAnswerTaken{10};

bool Write(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.flush();
    if (!file) {
        std::fprintf(stderr, "corvale-gadget: %s: cannot write \"%s\"\n", path.c_str(),
                     text.c_str());
        return false;
    }
    return true;
}

std::string ReadLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::vector<std::string> Entries(const char* folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

class GadgetTransport final : public Transport {
public:
    explicit GadgetTransport(const Settings& settings) : settings_(settings) {}
    ~GadgetTransport() override { Remove(); }
    GadgetTransport(const GadgetTransport&) = delete;
    GadgetTransport& operator=(const GadgetTransport&) = delete;

    // Makes the gadget on the first device controller no other gadget has
    // taken: the gadget's folder, named after its controller, is the claim.
    bool Make() {
        for (const std::string& controller : Entries(kControllers)) {
            const std::string folder = std::string(kGadgets) + "/corvale-" + controller;
            if (::mkdir(folder.c_str(), 0755) == 0) {
                controller_ = controller;
                folder_ = folder;
                return Describe();
            }
            if (errno != EEXIST) {
                std::perror(("corvale-gadget: " + folder).c_str());
                return false;
            }
        }
        std::fprintf(stderr, "corvale-gadget: no free device controller in %s "
                             "(load dummy_hcd with num= as many as boards at once)\n",
                     kControllers);
        return false;
    }

    bool Plug() override {
        if (!Write(folder_ + "/UDC", controller_)) {
            return false;
        }
        bound_ = true;
        // The function's character device comes with the binding.
        const std::string number = ReadLine(function_ + "/dev");
        const std::string name = DeviceName(number);
        if (name.empty()) {
            std::fprintf(stderr, "corvale-gadget: no device node for %s\n", number.c_str());
            return false;
        }
        for (int tries = 0; tries < 200; ++tries) {
            fd_ = UniqueFd{::open(("/dev/" + name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
            if (fd_) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "corvale-gadget: /dev/%s (%s) cannot be opened: %s\n", name.c_str(),
                     number.c_str(), std::strerror(errno));
        return false;
    }

    void Pull() override {
        fd_ = UniqueFd{};
        if (bound_) {
            (void)Write(folder_ + "/UDC", "\n");
            bound_ = false;
        }
    }

    int Fd() const override { return fd_.get(); }

    int ReadOutput(std::span<std::uint8_t> report) override {
        const ssize_t got = ::read(fd_.get(), report.data(), report.size());
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        }
        return static_cast<int>(got);
    }

    void SendInput(std::span<const std::uint8_t> report) override {
        // One answer in flight at a time: the next waits until the host
        // has taken this one.
        const auto giveUp = std::chrono::steady_clock::now() + kAnswerTaken;
        while (std::chrono::steady_clock::now() < giveUp && !StopRequested()) {
            // hidg takes at most its report length: what it took is sent.
            const ssize_t sent = ::write(fd_.get(), report.data(), report.size());
            if (sent > 0) {
                return;
            }
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                break; // unbound: the host is gone
            }
            pollfd entry{fd_.get(), POLLOUT, 0};
            (void)::poll(&entry, 1, 100);
        }
        std::ofstream(settings_.status, std::ios::app) << "answer not taken\n";
    }

    void Flush() override {
        // hidg tells it can write again once the answer in flight is taken.
        pollfd entry{fd_.get(), POLLOUT, 0};
        (void)::poll(&entry, 1, 1000);
    }

private:
    bool Describe() {
        const std::vector<std::uint8_t> descriptor = ReportDescriptor(settings_.reportSize);
        function_ = folder_ + "/functions/hid.usb0";
        const std::string strings = folder_ + "/strings/0x409";
        const std::string config = folder_ + "/configs/c.1";
        return Write(folder_ + "/idVendor", Hex(settings_.vendor)) &&
                Write(folder_ + "/idProduct", Hex(settings_.product)) &&
                Write(folder_ + "/bcdDevice", "0x0200") &&
                Write(folder_ + "/bcdUSB", "0x0200") && MakeFolder(strings) &&
                Write(strings + "/manufacturer", "Corvale") &&
                Write(strings + "/product", "Corvale test device " + Hex(settings_.vendor) +
                                                ":" + Hex(settings_.product)) &&
                Write(strings + "/serialnumber", settings_.serial) && MakeFunction() &&
                Write(function_ + "/protocol", "0") && Write(function_ + "/subclass", "0") &&
                Write(function_ + "/report_length", std::to_string(settings_.reportSize)) &&
                Write(function_ + "/report_desc",
                      std::string(descriptor.begin(), descriptor.end())) &&
                MakeFolder(config) && MakeFolder(config + "/strings/0x409") &&
                Write(config + "/strings/0x409/configuration", "Corvale") &&
                Write(config + "/MaxPower", "100") &&
                ::symlink(function_.c_str(), (config + "/hid.usb0").c_str()) == 0;
    }

    // usb_f_hid makes at most four HID functions at once (its minors).
    bool MakeFunction() const {
        if (::mkdir(function_.c_str(), 0755) == 0) {
            return true;
        }
        if (errno == ENODEV) {
            std::fprintf(stderr, "corvale-gadget: usb_f_hid has no HID function left: it makes "
                                 "four at most, and four gadgets have them now\n");
        } else {
            std::fprintf(stderr, "corvale-gadget: %s: %s\n", function_.c_str(),
                         std::strerror(errno));
        }
        return false;
    }

    static bool MakeFolder(const std::string& path) {
        if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
            return true;
        }
        std::perror(("corvale-gadget: " + path).c_str());
        return false;
    }

    // "hidg0" for the device number "244:0".
    static std::string DeviceName(const std::string& number) {
        std::ifstream uevent("/sys/dev/char/" + number + "/uevent");
        for (std::string line; std::getline(uevent, line);) {
            if (line.rfind("DEVNAME=", 0) == 0) {
                return line.substr(8);
            }
        }
        return {}; // never another gadget's node
    }

    // configfs takes a gadget apart in the order it was put together, backwards.
    void Remove() {
        Pull();
        if (folder_.empty()) {
            return;
        }
        const std::string config = folder_ + "/configs/c.1";
        ::unlink((config + "/hid.usb0").c_str());
        for (const std::string& path :
             {config + "/strings/0x409", config, function_, folder_ + "/strings/0x409", folder_}) {
            ::rmdir(path.c_str());
        }
    }

    const Settings& settings_;
    std::string controller_;
    std::string folder_;
    std::string function_;
    UniqueFd fd_;
    bool bound_ = false;
};

} // namespace
} // namespace corvale::kernel

int main(int argc, char** argv) {
    corvale::kernel::Settings settings;
    CLI::App app{"A Corvale device on a USB gadget (dummy_hcd)", "corvale-gadget"};
    corvale::kernel::AddOptions(app, settings);
    CLI11_PARSE(app, argc, argv);
    corvale::kernel::CatchStopSignals();
    corvale::kernel::GadgetTransport gadget{settings};
    if (!gadget.Make()) {
        return 1;
    }
    return corvale::kernel::Serve(gadget, settings);
}
