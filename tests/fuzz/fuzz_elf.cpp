// SPDX-License-Identifier: MIT
// Any bytes as a file for ParseElf: see FormatInvariants.h.
#include "FormatInvariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvale::fuzz::CheckFormat(corvale::ParseElf({data, size}));
    return 0;
}
