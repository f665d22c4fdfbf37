// SPDX-License-Identifier: MIT
// What every parser of a toolchain file must keep, whatever the file: a
// parse that succeeds lays out into an image of at most kMaxImageSize bytes
// that holds every byte of every run at its address (runs that disagree are
// an error, never a silent choice).
#pragma once

#include "image/Formats.h"
#include "protocol/Report.h"

#include <cstdlib>

namespace corvale::fuzz {

inline void CheckFormat(const Parsed& parsed) {
    if (!parsed) {
        if (parsed.error().message.empty()) {
            std::abort();
        }
        return;
    }
    const std::vector<AddressedBytes>* runs = &*parsed;
    const auto laid = LayOut(*runs, {}, 0xFF, kMaxImageSize);
    if (!laid) {
        return;
    }
    const LaidOutImage* image = &*laid;
    if (image->bytes.size() > kMaxImageSize) {
        std::abort();
    }
    for (const AddressedBytes& run : *runs) {
        for (std::size_t k = 0; k < run.bytes.size(); ++k) {
            if (run.address < image->base ||
                image->bytes.at(static_cast<std::size_t>(run.address - image->base) + k) !=
                    run.bytes[k]) {
                std::abort();
            }
        }
    }
}

} // namespace corvale::fuzz
