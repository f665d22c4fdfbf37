// SPDX-License-Identifier: MIT
// What every HidLink must do, whatever system it runs on: one suite of
// tests, run against each backend through a peer that plays the device at
// the far end of a link.
//
// A new backend runs the suite with one line in its own test file:
//
//   INSTANTIATE_TEST_SUITE_P(MySystem, LinkContract,
//                            ::testing::Values(LinkBackend{"MySystem", MakeMyPeer}));
#pragma once

#include "device/HidDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvale::test {

using ReportBytes = std::vector<std::uint8_t>;

// One answer of the device's, sent `after` its answer before (or after the
// request, when that came later): a device answers in order, and a copy of
// an answer may come late, holding up the answers after it.
struct PeerAnswer {
    PeerAnswer(const Report& answer, std::chrono::milliseconds delay = {}) // NOLINT: plain answer
        : report(answer), after(delay) {}
    Report report;
    std::chrono::milliseconds after;
};
using Respond = std::function<std::vector<PeerAnswer>(const Report& request)>;

// The device's end of an open link.
class LinkPeer {
public:
    virtual ~LinkPeer() = default;
    // The link, open on this peer.
    virtual DeviceLink& Link() = 0;
    // Sends an input report of `length` bytes of `report`, counted as a
    // report is (report-ID byte included), as this system would hand it to
    // the link: kReportSize for a whole one, anything else for a report of
    // the wrong size.
    virtual void Send(const Report& report, std::size_t length) = 0;
    // The reports the link wrote, as the device received them, so far.
    virtual std::vector<ReportBytes> Received() = 0;
    // Answers every report the link writes from now on with the reports
    // `respond` gives for it, in order (none: silence).
    virtual void RespondWith(Respond respond) = 0;
    // Blocks until the reports answering the first `requests` requests have
    // all been sent.
    virtual void AwaitResponses(std::size_t requests) = 0;
    // The device goes away. Safe from any thread.
    virtual void Unplug() = 0;
    // The device goes away `delay` from now, while the test waits on the
    // link: from a thread of the test, or where there are no threads (in a
    // browser), from the system's own event loop. Done by the time the
    // returned handle is released.
    virtual std::shared_ptr<void> UnplugAfter(std::chrono::milliseconds delay) {
        const auto join = [](std::thread* thread) {
            thread->join();
            delete thread;
        };
        return std::shared_ptr<std::thread>(new std::thread([this, delay] {
                                                std::this_thread::sleep_for(delay);
                                                Unplug();
                                            }),
                                            join);
    }
    // A link of the same backend that has not been opened.
    virtual std::unique_ptr<DeviceLink> UnopenedLink() = 0;
};

// The device end of a peer whose device is served by a thread of the test
// (a socket, a pipe): it answers each request there and counts the answers.
class Responder {
public:
    using Respond = test::Respond;
    ~Responder() { Join(); }

    // `receive` gives the next request (not kReportSize bytes once the
    // device has gone), `send` sends one whole answer.
    void Start(std::function<ReportBytes()> receive, std::function<void(const Report&)> send,
               Respond respond) {
        thread_ = std::thread([this, receive = std::move(receive), send = std::move(send),
                               respond = std::move(respond)] {
            for (;;) {
                const ReportBytes request = receive();
                if (request.size() != kReportSize) {
                    return;
                }
                {
                    const std::lock_guard lock(mutex_);
                    taken_.push_back(request);
                }
                Report report{};
                std::copy(request.begin(), request.end(), report.begin());
                for (const PeerAnswer& answer : respond(report)) {
                    // The next request waits meanwhile, as it would in the
                    // device: a late answer still comes before the next one.
                    std::this_thread::sleep_for(answer.after);
                    send(answer.report);
                }
                const std::lock_guard lock(mutex_);
                ++answered_;
                changed_.notify_all();
            }
        });
    }
    // The requests it has taken so far, in order.
    std::vector<ReportBytes> Taken() {
        const std::lock_guard lock(mutex_);
        return taken_;
    }
    void Await(std::size_t requests) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return answered_ >= requests; });
    }
    // After the device has gone, so that `receive` returns.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t answered_ = 0;
    std::vector<ReportBytes> taken_;
};

struct LinkBackend {
    const char* name;
    std::function<std::unique_ptr<LinkPeer>()> makePeer;
};

class LinkContract : public ::testing::TestWithParam<LinkBackend> {
protected:
    void SetUp() override {
        peer = GetParam().makePeer();
        ASSERT_NE(peer, nullptr);
    }
    std::unique_ptr<LinkPeer> peer;
};

// A backend's name as the test's name.
struct BackendName {
    std::string operator()(const ::testing::TestParamInfo<LinkBackend>& info) const {
        return info.param.name;
    }
};

} // namespace corvale::test
