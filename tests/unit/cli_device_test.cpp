// SPDX-License-Identifier: MIT
// Which device a command takes and how it says why none: --device,
// --serial, the first of several; `enter-bootloader`, `list`, `udev-rule`,
// and the simulated bus's own faults.
#include "CorvaleFlashTest.h"
#include "tests/support/CaseName.h"
#include "tests/support/PageLines.h"

#include <fstream>
#include <iterator>

namespace corvale::cli {
namespace {

using namespace flash_test;

using test::PageLines;

// Which device a command takes, or why none: one row a choice. The bus is
// the fixture's Corvale at kPath (no serial number), with a second
// Corvale "SN-20" at /dev/hidraw4 unless the row says otherwise.
enum class ChoiceBus { TwoCorvales, Empty, ListingFails };

struct ChoiceRun {
    const char* name;
    ChoiceBus bus;
    std::vector<std::string> args;
    int exitCode;
    Lines out;
    std::string entered;          // the path that got the enter-bootloader report; empty: none
    std::string errContains = {}; // empty: nothing on stderr at all
};

class DeviceChoiceRun : public CorvaleFlash, public ::testing::WithParamInterface<ChoiceRun> {};

TEST_P(DeviceChoiceRun, TakesTheDeviceNamedOrSaysWhyNone) {
    const ChoiceRun& c = GetParam();
    VirtualDevice& second = hid.AddDevice("/dev/hidraw4", kCorvaleIds, "SN-20");
    if (c.bus == ChoiceBus::Empty) {
        backend = &noDevices;
    }
    if (c.bus == ChoiceBus::ListingFails) {
        hid.FailEnumeration();
    }

    EXPECT_EQ(Run(c.args), c.exitCode);

    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(device.EnterBootloaderCount(), c.entered == kPath ? 1u : 0u);
    EXPECT_EQ(second.EnterBootloaderCount(), c.entered == "/dev/hidraw4" ? 1u : 0u);
    if (c.errContains.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Choices, DeviceChoiceRun, ::testing::Values(
    ChoiceRun{"SerialPicksThatDevice", ChoiceBus::TwoCorvales, {"--serial", "SN-20", "enter-bootloader"}, 0, FOUND, "/dev/hidraw4"},
    ChoiceRun{"DevicePicksThatDevice", ChoiceBus::TwoCorvales, {"--device", "/dev/hidraw4", "enter-bootloader"}, 0, FOUND, "/dev/hidraw4"},
    ChoiceRun{"SerialMatchesExactly", ChoiceBus::TwoCorvales, {"--serial", "SN-2", "enter-bootloader"}, 69, NONE, "",
              "corvale-flash: no Corvale device with serial number SN-2\nhint: the serial numbers present are SN-20"},
    ChoiceRun{"AbsentPath", ChoiceBus::TwoCorvales, {"--device", "/dev/hidraw8", "enter-bootloader"}, 69, NONE, "",
              "corvale-flash: /dev/hidraw8: no such HID device"},
    ChoiceRun{"NoneThere", ChoiceBus::Empty, {"enter-bootloader"}, 69, NONE, "", "hint: plug the device in"},
    ChoiceRun{"NoneThereToList", ChoiceBus::Empty, {"list"}, 69, {}, "", "corvale-flash: no Corvale device found"},
    ChoiceRun{"WaitGivesUpWhenTheTimeIsUp", ChoiceBus::Empty, {"--wait", "0.2", "enter-bootloader"}, 69, NONE, "",
              "hint: plug the device in"},
    ChoiceRun{"ListingFails", ChoiceBus::ListingFails, {"enter-bootloader"}, 71, {}, "",
              "corvale-flash: the system could not list its HID devices"},
    ChoiceRun{"ListingFailsForList", ChoiceBus::ListingFails, {"list"}, 71, {}, "",
              "corvale-flash: the system could not list its HID devices"}),
    test::CaseName{});
// clang-format on

TEST_F(CorvaleFlash, EnterBootloaderLogsOnlyTheDiscovery) {
    EXPECT_EQ(Run({"enter-bootloader"}), 0);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_EQ(device.ReceivedReports(),
              std::vector<Report>{BuildCommandReport(kCmdEnterBootloader)});
}

TEST_F(CorvaleFlash, EnterBootloaderThatCannotBeWrittenFails) {
    device.Unplug();
    EXPECT_EQ(Run({"enter-bootloader"}), 74);
    EXPECT_EQ(Out(), FOUND);
    EXPECT_NE(err.str().find("corvale-flash: enter bootloader: the device is gone"),
              std::string::npos)
        << err.str();
    // The page's words for the same failure.
    EXPECT_NE(err.str().find("hint: check that the device is still connected"), std::string::npos)
        << err.str();
}

TEST_F(CorvaleFlash, ListGivesPathUsbNumbersAndSerialInDiscoveryOrder) {
    hid.AddDevice("/dev/hidraw7", UsbIds{0x046D, 0xC077}); // not a Corvale
    hid.AddDevice("/dev/hidraw9", kCorvaleIds, "C0FFEE-2");

    EXPECT_EQ(Run({"list"}), 0);

    // The serial column stays, empty, for a device that has none.
    EXPECT_EQ(Out(), (Lines{"/dev/hidraw3\t0483:a046\t", "/dev/hidraw9\t0483:a046\tC0FFEE-2"}));
}

// A board flashed by mistake is a board lost: taking the first of several is
// said, on stderr and in the JSON end event; a device named is not.
TEST_F(CorvaleFlash, FirstOfSeveralIsTakenAndSaidSo) {
    VirtualDevice& second = hid.AddDevice("/dev/hidraw4", kCorvaleIds, "SN-2");
    hid.AddDevice("/dev/hidraw5", kCorvaleIds, "SN-3");
    const std::string notice = "corvale-flash: 3 Corvale devices present; this is the first, " +
                               std::string(kPath) + " (--serial or --device picks another";

    EXPECT_EQ(Run({"--json", "enter-bootloader"}), 0);
    EXPECT_EQ(err.str().rfind(notice, 0), 0u) << err.str();
    EXPECT_EQ(Events().back().at("present"), 3);
    EXPECT_EQ(device.EnterBootloaderCount(), 1u);
    EXPECT_EQ(second.EnterBootloaderCount(), 0u);

    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"--serial", "SN-2", "enter-bootloader"},
          std::vector<std::string>{"--device", kPath, "enter-bootloader"}}) {
        err.str("");
        EXPECT_EQ(Run(named), 0);
        EXPECT_EQ(err.str(), "");
    }
}

// The advice after "not found" fits what the command did: no --wait after a
// wait ran out, no switching to the bootloader for the command that does it.
struct NotFoundHintCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> says;
    std::vector<std::string> never;
};

class NotFoundHint : public CorvaleFlash, public ::testing::WithParamInterface<NotFoundHintCase> {};

TEST_P(NotFoundHint, FitsTheCommand) {
    backend = &noDevices;
    EXPECT_EQ(Run(GetParam().args), 69);
    for (const std::string& words : GetParam().says) {
        EXPECT_NE(err.str().find(words), std::string::npos) << err.str();
    }
    for (const std::string& words : GetParam().never) {
        EXPECT_EQ(err.str().find(words), std::string::npos) << err.str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NotFoundHint,
    ::testing::Values(NotFoundHintCase{"List",
                                       {"list"},
                                       {"switch it to its bootloader", "--wait SECONDS"},
                                       {"`corvale-flash list`"}},
                      NotFoundHintCase{"EnterBootloader",
                                       {"enter-bootloader"},
                                       {"plug the device in;", "--wait SECONDS"},
                                       {"switch it to its bootloader"}},
                      NotFoundHintCase{"AfterAWait",
                                       {"--wait", "0.1", "list"},
                                       {"switch it to its bootloader"},
                                       {"--wait SECONDS", "`corvale-flash list`"}}),
    test::CaseName{});

TEST_F(CorvaleFlash, DeviceThatCannotBeOpenedExitsNoPermissionAndSaysWhy) {
    hid.RefuseOpen(kPath, OpenFailure::AccessDenied, "Permission denied");

    EXPECT_EQ(Run({"write", dir.Write("a.bin", Bytes(3, 1))}), 77);

    EXPECT_EQ(Out(),
              (Lines{"Image: raw, 3 bytes, 1 page.", "Corvale found.", "Corvale open error."}));
    EXPECT_NE(err.str().find("cannot open /dev/hidraw3: Permission denied"), std::string::npos);
#if defined(__linux__)
    EXPECT_NE(err.str().find("udev-rule"), std::string::npos);
#endif
}

TEST_F(CorvaleFlash, UdevRuleIsTheShippedFile) {
    std::ifstream shipped(std::string(CORVALE_SOURCE_DIR) + "/packaging/linux/70-corvale.rules");
    const std::string rule{std::istreambuf_iterator<char>(shipped), {}};

    EXPECT_EQ(Run({"udev-rule"}), 0);

    EXPECT_EQ(out.str(), rule);
    EXPECT_NE(rule.find("KERNELS==\"0003:0483:A046.*\""), std::string::npos);
    EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_NE(rule.find("GROUP=\"plugdev\", MODE=\"0660\""), std::string::npos);
}

// The bus's own fault reaches every command that looks for devices.
TEST_F(CorvaleFlash, BusFaultsChangeEveryCommandThatLooksForDevices) {
    const Console console{out, err, false, false};
    ASSERT_EQ(RunCorvaleFlash({"--simulate=devices:3", "list"}, console), 0) << err.str();
    EXPECT_EQ(Out().size(), 3u);
    out.str("");
    ASSERT_EQ(RunCorvaleFlash({"--simulate=devices:3", "--all", "enter-bootloader"}, console), 0)
        << err.str();
    EXPECT_EQ(Out().size(), 3u); // "Corvale found." from each
}

} // namespace
} // namespace corvale::cli
