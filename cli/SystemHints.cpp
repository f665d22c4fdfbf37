// SPDX-License-Identifier: MIT
#include "cli/SystemHints.h"

namespace corvale::cli {

std::string PlugInHint(const NotFoundContext& context) {
    // Switching to the bootloader is what enter-bootloader is for.
    std::string hint = context.entering ? "plug the device in"
                                        : "plug the device in and switch it to its bootloader";
    if (!context.listing) {
        hint += "; `corvale-flash list` shows the devices present";
    }
    if (!context.waited) {
        hint += ", and --wait SECONDS waits for one";
    }
    return hint;
}

} // namespace corvale::cli
