#pragma once

namespace corvale {

// "0.1.0", or "0.1.0 (commit 1a2b3c4)" for a build from a git checkout
// ("1a2b3c4-modified" when it had uncommitted changes): what a bug report
// should quote.
const char* VersionText();

} // namespace corvale
