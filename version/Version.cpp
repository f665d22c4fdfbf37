// SPDX-License-Identifier: MIT
#include "version/Version.h"

#include "version/VersionText.h"

namespace corvale {

const char* VersionText() {
    return CORVALE_VERSION_TEXT;
}

} // namespace corvale
