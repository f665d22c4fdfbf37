// SPDX-License-Identifier: MIT
// The link contract against the WebHID link, run under Node: the device is
// a fake HIDDevice (web-contract-peer.js) and every wait of the link is a
// suspension of the test (Asyncify) while Node's event loop delivers
// reports, as a browser's does.
#include "device/web/WebHidLink.h"
#include "tests/support/LinkContract.h"

#include <emscripten.h>
#include <map>

namespace corvale::test {

namespace {

class WebPeer;
std::map<int, WebPeer*>& Peers() {
    static std::map<int, WebPeer*> peers;
    return peers;
}

// clang-format off
EM_JS(int, js_plug, (int peer), { return Module.contractPeer.plug(peer); });
EM_JS(void, js_send, (int peer, const std::uint8_t* bytes, int size, int length), {
    Module.contractPeer.send(peer, HEAPU8.slice(bytes, bytes + size), length);
});
EM_JS(void, js_send_after, (int peer, const std::uint8_t* bytes, int size, int ms), {
    Module.contractPeer.sendAfter(peer, HEAPU8.slice(bytes, bytes + size), ms);
});
EM_JS(void, js_unplug, (int peer), { Module.contractPeer.unplug(peer); });
EM_JS(void, js_unplug_after, (int peer, int ms), { Module.contractPeer.unplugAfter(peer, ms); });
EM_JS(void, js_remove, (int peer), { Module.contractPeer.remove(peer); });
// clang-format on

class WebPeer final : public LinkPeer {
public:
    WebPeer() : number_(nextNumber_++) {
        Peers()[number_] = this;
        const int device = js_plug(number_);
        const OpenResult opened =
            link_.Open(std::string(webhid::kPathPrefix) + std::to_string(device));
        EXPECT_TRUE(opened.has_value());
    }
    ~WebPeer() override {
        link_.Close();
        js_remove(number_);
        Peers().erase(number_);
    }

    DeviceLink& Link() override { return link_; }
    void Send(const Report& report, std::size_t length) override {
        ReportBytes bytes(std::max(length, report.size()), 0);
        std::copy(report.begin(), report.end(), bytes.begin());
        js_send(number_, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(length));
    }
    std::vector<ReportBytes> Received() override { return received_; }
    void RespondWith(Respond respond) override { respond_ = std::move(respond); }
    void AwaitResponses(std::size_t) override {} // answered as each report arrives
    void Unplug() override { js_unplug(number_); }
    std::shared_ptr<void> UnplugAfter(std::chrono::milliseconds delay) override {
        js_unplug_after(number_, static_cast<int>(delay.count()));
        return nullptr;
    }
    std::unique_ptr<DeviceLink> UnopenedLink() override {
        return std::make_unique<webhid::WebHidLink>();
    }

    // What the device got, from the fake HIDDevice.
    void Received(const std::uint8_t* bytes, int size) {
        received_.emplace_back(bytes, bytes + size);
        if (!respond_ || size != static_cast<int>(kReportSize)) {
            return;
        }
        Report request{};
        std::copy(bytes, bytes + size, request.begin());
        // A late answer comes in a task of its own, as a browser delivers
        // it, and holds up the answers after it.
        for (const PeerAnswer& answer : respond_(request)) {
            const auto now = std::chrono::steady_clock::now();
            lastAnswer_ = std::max(now, lastAnswer_) + answer.after;
            const auto late = std::chrono::ceil<std::chrono::milliseconds>(lastAnswer_ - now);
            if (late.count() <= 0) {
                Send(answer.report, kReportSize);
            } else {
                js_send_after(number_, answer.report.data(), static_cast<int>(answer.report.size()),
                              static_cast<int>(late.count()));
            }
        }
    }

private:
    static inline int nextNumber_ = 1;
    int number_;
    webhid::WebHidLink link_;
    std::vector<ReportBytes> received_;
    Respond respond_;
    std::chrono::steady_clock::time_point lastAnswer_{};
};

INSTANTIATE_TEST_SUITE_P(WebHid, LinkContract,
                         ::testing::Values(LinkBackend{"WebHid",
                                                       [] { return std::make_unique<WebPeer>(); }}),
                         BackendName{});

} // namespace

} // namespace corvale::test

extern "C" EMSCRIPTEN_KEEPALIVE void contract_peer_received(int peer, const std::uint8_t* bytes,
                                                            int size) {
    const auto found = corvale::test::Peers().find(peer);
    if (found != corvale::test::Peers().end()) {
        found->second->Received(bytes, size);
    }
}
