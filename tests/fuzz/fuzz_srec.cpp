// SPDX-License-Identifier: MIT
// Any bytes as a file for ParseSRecord: see FormatInvariants.h.
#include "FormatInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvale::fuzz::CheckFormat(corvale::ParseSRecord({data, size}));
    return 0;
}
