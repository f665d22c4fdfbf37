// SPDX-License-Identifier: MIT
#pragma once

namespace corvale {

// "0.1.0", or "0.1.0 (commit 1a2b3c4)" for a build from a git checkout
// ("1a2b3c4-modified" when it had uncommitted changes): what a bug report
// should quote.
const char* VersionText();

// The licence, as --version states it after the version line.
inline constexpr const char* kLicenceLine =
    "MIT licence: free software, with no warranty (see the LICENSE file)";
// Its SPDX identifier, for machine-readable output.
inline constexpr const char* kLicenceId = "MIT";

} // namespace corvale
