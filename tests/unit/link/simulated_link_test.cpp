// SPDX-License-Identifier: MIT
// The link contract against the simulated link.
#include "sim/SimulatedHid.h"
#include "tests/support/LinkContract.h"

namespace corvale::test {

namespace {

// The simulated link: a virtual device at the far end, reached through the
// simulated bus as --simulate reaches it.
class SimulatedPeer final : public LinkPeer {
public:
    SimulatedPeer() : device_(hid_.AddDevice("simulated:contract")), link_(hid_.NewLink()) {
        const OpenResult opened = link_->Open("simulated:contract");
        EXPECT_TRUE(opened.has_value());
    }
    DeviceLink& Link() override { return *link_; }
    void Send(const Report& report, std::size_t length) override {
        device_.SendReport(report, length);
    }
    std::vector<ReportBytes> Received() override {
        std::vector<ReportBytes> received;
        for (const Report& report : device_.ReceivedReports()) {
            received.emplace_back(report.begin(), report.end());
        }
        return received;
    }
    void RespondWith(Respond respond) override {
        device_.RespondWith([respond = std::move(respond)](const Report& request) {
            std::vector<VirtualDevice::Reply> replies;
            for (const PeerAnswer& answer : respond(request)) {
                replies.emplace_back(answer.report, answer.after);
            }
            return replies;
        });
    }
    void AwaitResponses(std::size_t) override {} // answered within the write
    void Unplug() override { device_.Unplug(); }
    std::unique_ptr<DeviceLink> UnopenedLink() override { return hid_.NewLink(); }

private:
    SimulatedHid hid_;
    VirtualDevice& device_;
    std::unique_ptr<HidLink> link_;
};

INSTANTIATE_TEST_SUITE_P(Simulated, LinkContract,
                         ::testing::Values(LinkBackend{
                             "Simulated", [] { return std::make_unique<SimulatedPeer>(); }}),
                         BackendName{});

} // namespace
} // namespace corvale::test
