// SPDX-License-Identifier: MIT
// A transfer observer that writes down every event, one string each, so
// that a test can compare a whole transfer's story at once.
#pragma once

#include "protocol/FirmwareTransfer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvale::test {

inline std::string Name(PageResult result) {
    switch (result) {
    case PageResult::Accepted:
        return "accepted";
    case PageResult::Refused:
        return "refused";
    case PageResult::WriteFailed:
        return "write failed";
    case PageResult::NoAnswer:
        return "no answer";
    case PageResult::ShortAnswer:
        return "short answer";
    case PageResult::DeviceGone:
        return "device gone";
    case PageResult::ReadFailed:
        return "read failed";
    case PageResult::AnsweredTwice:
        return "answered twice";
    }
    return "?";
}

class RecordingObserver final : public TransferObserver {
public:
    // The page before which KeepGoing() says no; nullopt: never.
    std::optional<std::uint32_t> stopBefore;
    std::vector<std::string> events;

    void TransferStarted(std::uint32_t pageCount) override {
        events.push_back("started " + std::to_string(pageCount));
    }
    void PageWritten(std::uint32_t page, std::uint32_t pageCount) override {
        events.push_back("written " + Of(page, pageCount));
    }
    void PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult cause) override {
        events.push_back("failed " + Of(page, pageCount) + " " + Name(cause));
    }
    void EndOfTransferSent() override { events.push_back("end sent"); }
    void EndOfTransferFailed(LinkFailure) override { events.push_back("end failed"); }
    bool KeepGoing() override { return !stopBefore || pagesAsked_++ < *stopBefore; }
    void TransferInterrupted(std::uint32_t page, std::uint32_t pageCount) override {
        events.push_back("interrupted " + Of(page, pageCount));
    }

private:
    static std::string Of(std::uint32_t page, std::uint32_t pageCount) {
        return std::to_string(page) + "/" + std::to_string(pageCount);
    }
    std::uint32_t pagesAsked_ = 0;
};

// The events of a transfer whose first `accepted` pages of `pageCount` went
// through, followed by `ending` if given.
inline std::vector<std::string> StoryOf(std::uint32_t accepted, std::uint32_t pageCount,
                                        std::optional<std::string> ending = {}) {
    std::vector<std::string> story{"started " + std::to_string(pageCount)};
    for (std::uint32_t page = 0; page < accepted; ++page) {
        story.push_back("written " + std::to_string(page) + "/" + std::to_string(pageCount));
    }
    if (ending) {
        story.push_back(*ending);
    }
    return story;
}

} // namespace corvale::test
