#include "protocol/DeviceLink.h"

namespace corvale {

const char* Describe(LinkFailure failure) {
    switch (failure) {
    case LinkFailure::None:
        return "no failure";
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

} // namespace corvale
