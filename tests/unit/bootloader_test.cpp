#include "protocol/Bootloader.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvale {
namespace {

// A link whose every result is set by the test, and which records the order
// of the calls made on it.
class ScriptedLink final : public DeviceLink {
public:
    std::size_t writeResult = kReportSize;
    std::size_t readResult = kReportSize;
    LinkFailure failure = LinkFailure::None; // why a short call fell short
    Report answer{};

    std::vector<std::string> calls;
    std::vector<Report> written;

    std::size_t WriteReport(const Report& report) override {
        calls.emplace_back("write");
        written.push_back(report);
        SetLastFailure(writeResult == kReportSize ? LinkFailure::None : failure);
        return writeResult;
    }
    std::size_t ReadReport(Report& report) override {
        calls.emplace_back("read");
        report = answer;
        SetLastFailure(readResult == kReportSize ? LinkFailure::None : failure);
        return readResult;
    }
    void DropQueuedAnswers() override { calls.emplace_back("drop"); }
};

using Calls = std::vector<std::string>;

struct ExchangeCase {
    const char* name;
    std::size_t writeResult;
    std::size_t readResult;
    std::uint8_t answerByte2;
    PageResult result;
    Calls calls;
    LinkFailure failure = LinkFailure::None;
};

class PageExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(PageExchange, JudgesByByteCountsAndAnswer) {
    const ExchangeCase& c = GetParam();
    ScriptedLink link;
    link.writeResult = c.writeResult;
    link.readResult = c.readResult;
    link.failure = c.failure;
    link.answer[2] = c.answerByte2;
    std::array<std::uint8_t, kPageSize> data{};
    data.fill(0x11);

    EXPECT_EQ(ExchangePage(link, data, 7), c.result);
    EXPECT_EQ(link.calls, c.calls);
    ASSERT_EQ(link.written.size(), 1u);
    EXPECT_EQ(link.written[0], BuildWritePageReport(data, 7));
    EXPECT_EQ(WritePage(link, data, 7), c.result == PageResult::Accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, PageExchange,
    ::testing::Values(
        ExchangeCase{"Accepted", 65, 65, 0xFF, PageResult::Accepted, {"drop", "write", "read"}},
        ExchangeCase{"Refused", 65, 65, 0x00, PageResult::Refused, {"drop", "write", "read"}},
        ExchangeCase{
            "ShortWriteReadsNothing", 64, 65, 0xFF, PageResult::WriteFailed, {"drop", "write"}},
        ExchangeCase{
            "FailedWriteReadsNothing", 0, 65, 0xFF, PageResult::WriteFailed, {"drop", "write"}},
        ExchangeCase{"ShortAnswerEvenWithAck",
                     65,
                     64,
                     0xFF,
                     PageResult::ShortAnswer,
                     {"drop", "write", "read"},
                     LinkFailure::ShortTransfer},
        ExchangeCase{"NoAnswer",
                     65,
                     0,
                     0xFF,
                     PageResult::NoAnswer,
                     {"drop", "write", "read"},
                     LinkFailure::Timeout},
        ExchangeCase{"GoneWhileWriting",
                     0,
                     65,
                     0xFF,
                     PageResult::DeviceGone,
                     {"drop", "write"},
                     LinkFailure::Gone},
        ExchangeCase{"GoneWhileAwaitingTheAnswer",
                     65,
                     0,
                     0xFF,
                     PageResult::DeviceGone,
                     {"drop", "write", "read"},
                     LinkFailure::Gone},
        ExchangeCase{"ReadFailsOtherwise",
                     65,
                     0,
                     0xFF,
                     PageResult::ReadFailed,
                     {"drop", "write", "read"},
                     LinkFailure::SystemError},
        // The count is the verdict: a whole report with a stale failure reason
        // still counts as an answer.
        ExchangeCase{"WholeAnswerWhateverTheReason",
                     65,
                     65,
                     0xFF,
                     PageResult::Accepted,
                     {"drop", "write", "read"},
                     LinkFailure::Timeout}),
    test::CaseName{});

struct OneWayCase {
    const char* name;
    bool (*send)(DeviceLink&);
    std::uint8_t command;
    std::size_t writeResult;
    bool result;
};

class OneWayCommand : public ::testing::TestWithParam<OneWayCase> {};

TEST_P(OneWayCommand, SucceedsOnlyWhenTheWholeReportIsWritten) {
    const OneWayCase& c = GetParam();
    ScriptedLink link;
    link.writeResult = c.writeResult;

    EXPECT_EQ(c.send(link), c.result);
    EXPECT_EQ(link.calls, Calls{"write"});
    EXPECT_EQ(link.written.at(0), BuildCommandReport(c.command));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneWayCommand,
    ::testing::Values(OneWayCase{"EnterWritten", SendEnterBootloader, kCmdEnterBootloader, 65,
                                 true},
                      OneWayCase{"EnterShort", SendEnterBootloader, kCmdEnterBootloader, 64, false},
                      OneWayCase{"EnterFailed", SendEnterBootloader, kCmdEnterBootloader, 0, false},
                      OneWayCase{"EndWritten", SendEndOfTransfer, kCmdEndOfTransfer, 65, true},
                      OneWayCase{"EndShort", SendEndOfTransfer, kCmdEndOfTransfer, 64, false},
                      OneWayCase{"EndFailed", SendEndOfTransfer, kCmdEndOfTransfer, 0, false}),
    test::CaseName{});

} // namespace
} // namespace corvale
