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
    const auto* runs = std::get_if<std::vector<AddressedBytes>>(&parsed);
    if (runs == nullptr) {
        if (std::get<FormatError>(parsed).message.empty()) {
            std::abort();
        }
        return;
    }
    const auto laid = LayOut(*runs, {}, 0xFF, kMaxImageSize);
    const auto* image = std::get_if<LaidOutImage>(&laid);
    if (image == nullptr) {
        return;
    }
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
