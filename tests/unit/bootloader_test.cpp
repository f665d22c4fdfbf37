// SPDX-License-Identifier: MIT
#include "protocol/Bootloader.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvale {
namespace {

// A link whose every result is set by the test, and which records the order
// of the calls made on it.
class ScriptedLink final : public DeviceLink {
public:
    std::optional<LinkFailure> writeFailure; // none: the report went out whole
    std::optional<LinkFailure> readFailure;  // none: a whole answer came back
    Report answer{};

    std::vector<std::string> calls;
    std::vector<Report> written;

    // The attempt is recorded whether or not it is set to fail, so a test can tell a write that
    // failed from one never made. The report is copied: the caller's own may be gone by the time
    // the test compares it.
    LinkResult WriteReport(const Report& report) override {
        calls.emplace_back("write");
        written.push_back(report);
        return Result(writeFailure);
    }
    // The answer is handed over before the failure is returned. A read that fails short therefore
    // still leaves the acknowledging 0xFF in the caller's report, which the ShortAnswerEvenWithAck
    // row needs: code that judged the bytes before the result would take it for an accepted page.
    LinkResult ReadReport(Report& report) override {
        calls.emplace_back("read");
        report = answer;
        return Result(readFailure);
    }
    std::size_t waiting = 0; // answers a drop finds queued
    // Gives the number of answers waiting and leaves none, so a second drop in the same exchange
    // would report 0. WritePage has to act on the first count: 1 ends the exchange as
    // AnsweredTwice before the page is sent.
    std::size_t DropQueuedAnswers() override {
        calls.emplace_back("drop");
        return std::exchange(waiting, 0);
    }

private:
    static LinkResult Result(std::optional<LinkFailure> failure) {
        if (failure) {
            return Unexpected{*failure};
        }
        return {};
    }
};

using Calls = std::vector<std::string>;
// An empty optional is the script for success, so a row can put it in the place of a failure.
constexpr std::optional<LinkFailure> kWhole;

struct ExchangeCase {
    const char* name;
    std::optional<LinkFailure> write;
    std::optional<LinkFailure> read;
    std::uint8_t answerByte2;
    PageResult result;
    Calls calls;
    std::size_t waiting = 0; // answers already queued when the page is sent
};

class PageExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(PageExchange, JudgesByWhatTheLinkDidAndTheAnswer) {
    const ExchangeCase& c = GetParam();
    ScriptedLink link;
    link.writeFailure = c.write;
    link.readFailure = c.read;
    // Byte 2 is the acknowledgement: with write and read both whole, 0xFF gives Accepted and 0x00
    // gives Refused.
    link.answer[2] = c.answerByte2;
    link.waiting = c.waiting;
    std::array<std::uint8_t, kPageSize> data{};
    data.fill(0x11);

    EXPECT_EQ(WritePage(link, data, 7), c.result);
    EXPECT_EQ(link.calls, c.calls);
    // A row that ends at the drop expects no report at all. In the others the write was tried,
    // even if it failed, so exactly one report must exist and match the one built for page 7:
    // nothing is sent a second time after a failure.
    if (c.calls.size() > 1) {
        // An assertion rather than an expectation, because indexing written[0] below needs it.
        ASSERT_EQ(link.written.size(), 1u);
        EXPECT_EQ(link.written[0], BuildWritePageReport(data, 7));
    } else {
        EXPECT_TRUE(link.written.empty());
    }
}

constexpr auto kShort = LinkFailure::ShortTransfer;
constexpr auto kTimeout = LinkFailure::Timeout;
constexpr auto kGone = LinkFailure::Gone;

INSTANTIATE_TEST_SUITE_P(
    Exchanges, PageExchange,
    ::testing::Values(
        ExchangeCase{
            "Accepted", kWhole, kWhole, 0xFF, PageResult::Accepted, {"drop", "write", "read"}},
        ExchangeCase{
            "Refused", kWhole, kWhole, 0x00, PageResult::Refused, {"drop", "write", "read"}},
        ExchangeCase{"ShortWriteReadsNothing",
                     kShort,
                     kWhole,
                     0xFF,
                     PageResult::WriteFailed,
                     {"drop", "write"}},
        ExchangeCase{"TimedOutWriteReadsNothing",
                     kTimeout,
                     kWhole,
                     0xFF,
                     PageResult::WriteFailed,
                     {"drop", "write"}},
        // A short answer is never judged, whatever its byte 2 holds.
        ExchangeCase{"ShortAnswerEvenWithAck",
                     kWhole,
                     kShort,
                     0xFF,
                     PageResult::ShortAnswer,
                     {"drop", "write", "read"}},
        ExchangeCase{
            "NoAnswer", kWhole, kTimeout, 0xFF, PageResult::NoAnswer, {"drop", "write", "read"}},
        ExchangeCase{
            "GoneWhileWriting", kGone, kWhole, 0xFF, PageResult::DeviceGone, {"drop", "write"}},
        ExchangeCase{"GoneWhileAwaitingTheAnswer",
                     kWhole,
                     kGone,
                     0xFF,
                     PageResult::DeviceGone,
                     {"drop", "write", "read"}},
        ExchangeCase{"ReadFailsOtherwise",
                     kWhole,
                     LinkFailure::SystemError,
                     0xFF,
                     PageResult::ReadFailed,
                     {"drop", "write", "read"}},
        ExchangeCase{"ReadOnAClosedLink",
                     kWhole,
                     LinkFailure::NotOpen,
                     0xFF,
                     PageResult::ReadFailed,
                     {"drop", "write", "read"}},
        // An answer waiting before the page goes out answers no page of
        // ours: an earlier one came twice, so nothing more is sent.
        ExchangeCase{"AnswerAlreadyWaitingSendsNothing",
                     kWhole,
                     kWhole,
                     0xFF,
                     PageResult::AnsweredTwice,
                     {"drop"},
                     1}),
    test::CaseName{});

struct OneWayCase {
    const char* name;
    // A plain function pointer, so one test drives both senders, and the row pairs each with the
    // command byte its report must carry.
    LinkResult (*send)(DeviceLink&);
    std::uint8_t command;
    std::optional<LinkFailure> write;
};

class OneWayCommand : public ::testing::TestWithParam<OneWayCase> {};

TEST_P(OneWayCommand, SucceedsOnlyWhenTheWholeReportIsWritten) {
    const OneWayCase& c = GetParam();
    ScriptedLink link;
    link.writeFailure = c.write;

    const LinkResult sent = c.send(link);
    EXPECT_EQ(sent.has_value(), !c.write.has_value());
    if (c.write) {
        EXPECT_EQ(sent.error(), *c.write); // the cause reaches the caller
    }
    // One-way commands neither clear queued answers nor wait for one: the write is the whole
    // exchange, so an extra drop or read fails here.
    EXPECT_EQ(link.calls, Calls{"write"});
    // at() throws when nothing was written, so a sender that skipped its write fails here instead
    // of reading past the end.
    EXPECT_EQ(link.written.at(0), BuildCommandReport(c.command));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneWayCommand,
    ::testing::Values(OneWayCase{"EnterWritten", SendEnterBootloader, kCmdEnterBootloader, kWhole},
                      OneWayCase{"EnterShort", SendEnterBootloader, kCmdEnterBootloader, kShort},
                      OneWayCase{"EnterGone", SendEnterBootloader, kCmdEnterBootloader, kGone},
                      OneWayCase{"EndWritten", SendEndOfTransfer, kCmdEndOfTransfer, kWhole},
                      OneWayCase{"EndShort", SendEndOfTransfer, kCmdEndOfTransfer, kShort},
                      OneWayCase{"EndTimedOut", SendEndOfTransfer, kCmdEndOfTransfer, kTimeout}),
    test::CaseName{});

} // namespace
} // namespace corvale
