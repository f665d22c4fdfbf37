// SPDX-License-Identifier: MIT
// The files of tests/data/agreement through corvale-flash and the window:
// both give the verdict the table states, and the device gets that image
// or nothing at all. web/tests/agreement.test.mjs runs the page's logic
// over the same table.
#include "cli/CorvaleFlash.h"
#include "sim/SimulatedHid.h"
#include "tests/support/BorrowedBackend.h"
#include "tests/support/RecordingView.h"
#include "ui/Unit1.h"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Cases() turns each row of cases.json into an AgreementCase before any test runs, and both tests
// take every row as their parameter. Each test sets up its own simulated device, gives the row's
// file to one front end, checks how that front end reports the outcome, and ends in
// ExpectDeviceHolds. An empty reason, not the verdict, is what tells these checks to expect a
// write.
const std::string kFolder = std::string(CORVALE_SOURCE_DIR) + "/tests/data/agreement/";

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct AgreementCase {
    std::string file;
    std::string reason; // a file error's, or empty
    Bytes image;        // what a device holds after the write
};

std::vector<AgreementCase> Cases() {
    std::ifstream in(kFolder + "cases.json");
    std::vector<AgreementCase> cases;
    for (const nlohmann::json& row : nlohmann::json::parse(in)) {
        // A row without a file throws; one without a reason gets the empty string, which stands
        // for success.
        AgreementCase c{row.at("file"), row.value("reason", ""), {}};
        if (row.at("verdict") == "written") {
            c.image = ReadFile(kFolder + row.at("image").get<std::string>());
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// What a device took: the image it holds, or nothing at all.
void ExpectDeviceHolds(const VirtualDevice& device, const AgreementCase& c) {
    if (c.reason.empty()) {
        const Bytes held = device.RebuiltImage();
        // Must stop the check here: with fewer bytes held, the range below would run past the end
        // of held.
        ASSERT_GE(held.size(), c.image.size());
        // Only the image's own length is compared, as the device may hold more: for a 100-byte
        // image, the first 100 bytes.
        EXPECT_EQ(Bytes(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(c.image.size())),
                  c.image);
        EXPECT_EQ(device.EndOfTransferCount(), 1u);
    } else {
        EXPECT_TRUE(device.ReceivedReports().empty()) << "not even an end command";
    }
}

class Agreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, CorvaleFlashGivesTheTablesVerdict) {
    const AgreementCase& c = GetParam();
    SimulatedHid hid;
    VirtualDevice& device = hid.AddDevice("/dev/hidraw0");
    std::ostringstream out;
    std::ostringstream err;

    // The program owns the backend it is given, so it gets a wrapper; hid itself outlives the run
    // and device can still be inspected.
    const int code = cli::RunCorvaleFlash(
        {"write", kFolder + c.file}, cli::Console{out, err, false, false},
        [&hid](const cli::Options&) { return std::make_unique<test::BorrowedBackend>(hid); });

    if (c.reason.empty()) {
        EXPECT_EQ(code, 0) << err.str();
    } else {
        EXPECT_EQ(code, 65);
        EXPECT_NE(err.str().find("Firmware file error."), std::string::npos) << err.str();
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    }
    ExpectDeviceHolds(device, c);
}

TEST_P(Agreement, TheWindowGivesTheTablesVerdict) {
    const AgreementCase& c = GetParam();
    SimulatedHid hid;
    VirtualDevice& device = hid.AddDevice("/dev/hidraw0");
    test::RecordingView view;
    TForm1 form{view, hid};
    // Needed before the click, since an unset name plays a cancelled dialog.
    view.fileToChoose = kFolder + c.file;

    form.Button3Click();

    if (c.reason.empty()) {
        EXPECT_TRUE(view.boxes.empty());
        // The view starts at 0 of 100, so this holds only if the progress was moved.
        EXPECT_EQ(view.position, view.maximum);
    } else {
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text, "Firmware file error.");
        EXPECT_NE(view.boxes[0].caption.find(c.reason), std::string::npos) << view.boxes[0].caption;
        // The whole memo is compared, so any further line, such as one for a written page, fails
        // the test.
        EXPECT_EQ(view.memo, std::vector<std::string>{"Corvale found."});
    }
    ExpectDeviceHolds(device, c);
}

INSTANTIATE_TEST_SUITE_P(Files, Agreement, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AgreementCase>& row) {
                             std::string name;
                             for (const char ch : row.param.file) {
                                 // Test names allow only letters, digits and underscores:
                                 // "a-b.hex" becomes "a_b_hex". They must also be unique, so files
                                 // may not differ in punctuation alone. The cast keeps negative
                                 // char values out of isalnum.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

} // namespace
} // namespace corvale
