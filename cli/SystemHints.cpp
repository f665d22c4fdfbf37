// SPDX-License-Identifier: MIT
#include "cli/SystemHints.h"

namespace corvale::cli {

std::string PlugInHint(bool listing) {
    return std::string("plug the device in and switch it to its bootloader") +
           (listing ? "" : "; `corvale-flash list` shows the devices present") +
           ", and --wait SECONDS waits for one";
}

} // namespace corvale::cli
