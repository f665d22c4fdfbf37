// SPDX-License-Identifier: MIT
#include "messages/Messages.h"

#include <cstdio>

namespace corvale {

namespace {

// The page number is printed as it comes, counted from 0, so the last of 1536 pages reads
// "1535/1536". `prefix` has to bring its own trailing space.
std::string PageLine(const char* prefix, std::uint32_t page, std::uint32_t pageCount) {
    return prefix + std::to_string(page) + "/" + std::to_string(pageCount);
}

} // namespace

std::string PageWrittenLine(std::uint32_t page, std::uint32_t pageCount) {
    return PageLine("Page written: ", page, pageCount);
}

std::string PageWriteErrorLine(std::uint32_t page, std::uint32_t pageCount) {
    return PageLine("Page write error: ", page, pageCount);
}

// Only a count of exactly 1 keeps the bare noun: 0 gives "0 pages". The plural is made by adding
// "s", so `noun` must be a word that takes one.
std::string Plural(std::uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string FirmwareWrittenLine(std::uint32_t bytes, std::uint32_t pages, double seconds) {
    char duration[32];
    // Rounds to two decimals, 12.336 becoming "12.34"; snprintf cuts a longer text to fit the
    // buffer rather than writing past it.
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    return "Firmware written: " + Plural(bytes, "byte") + " in " + Plural(pages, "page") + ", " +
           duration + " s.";
}

// Pages count from 0 and go out in order, so the page a transfer stopped at is also the number
// accepted before it: stopping at 3 means pages 0 to 2 were taken, stopping at 0 means none.
// `then` is appended as a C string and must not be null.
std::string AfterStopHint(std::uint32_t page, const char* then) {
    return page == 0 ? std::string("no page was accepted: ") + then
                     : std::string("the device now holds part of the new image: ") + then;
}

std::string AnsweredTwiceHint() {
    // Which answer belonged to which page cannot be told: any verdict given
    // so far may have been another page's.
    return "an answer carries no page number, so pages taken as written may not be: write the "
           "image again";
}

std::vector<std::string> DiscoveryLogLines(const Discovery& discovery) {
    // A discovery that holds a device has no error to read, so this return must come before the
    // switch on error().
    if (discovery) {
        return {kTextDeviceFound};
    }
    using Kind = DiscoveryFailure::Kind;
    switch (discovery.error().kind) {
    case Kind::NotFound:
        return {kTextDeviceNotFound};
    case Kind::OpenFailed:
        // The device was there but would not open, so the found line still comes first.
        return {kTextDeviceFound, kTextDeviceOpenError};
    // These kinds say nothing about whether a device is present, so neither the found nor the
    // not-found line would be true; the caller gets an empty list.
    case Kind::EnumerationFailed:
    case Kind::AllocationFailed:
        break;
    }
    return {};
}

MessageBoxText FileErrorBox(const ImageError& error) {
    switch (error.kind) {
    case ImageErrorKind::CannotOpen:
    case ImageErrorKind::NotRegularFile:
        return {"File open error.", "File open error"};
    case ImageErrorKind::TooLong:
    case ImageErrorKind::LengthUnknown:
        return {"Firmware file error.", "File to long."};
    case ImageErrorKind::ReadError:
        return {"File read error.", "File read error"};
    case ImageErrorKind::Empty:
    case ImageErrorKind::Text:
    case ImageErrorKind::Malformed:
    case ImageErrorKind::CutShort:
    case ImageErrorKind::Misnamed:
        return {"Firmware file error.", error.reason};
    }
    return {"File open error.", "File open error"};
}

// Both overloads return string literals, which stay valid for the whole run and must not be freed.
const char* Describe(LinkFailure failure) {
    switch (failure) {
    case LinkFailure::Timeout:
        return "the device did not answer in time";
    case LinkFailure::Gone:
        return "the device is gone";
    case LinkFailure::ShortTransfer:
        return "only part of a report was transferred";
    case LinkFailure::NotOpen:
        return "the device is not open";
    case LinkFailure::SystemError:
        return "the system reported an I/O error";
    }
    return "unknown failure";
}

const char* Describe(PageResult result) {
    switch (result) {
    case PageResult::Accepted:
        return "accepted";
    case PageResult::Refused:
        return "refused by the device";
    case PageResult::WriteFailed:
        return "the page could not be sent whole";
    case PageResult::NoAnswer:
        return "the device did not answer in time";
    case PageResult::ShortAnswer:
        return "the device's answer was not whole";
    case PageResult::DeviceGone:
        return "the device is gone";
    case PageResult::ReadFailed:
        return "the system reported an I/O error";
    case PageResult::AnsweredTwice:
        return "the device answered a page twice";
    }
    // Reached only by a value that no case names; without it such a value would run off the end of
    // the function.
    return "unknown failure";
}

} // namespace corvale
