# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the install tests: each check prints one line (check, in
# tests/support/vm/checks.sh; the script sets CHECK_TAG), and the run ends
# with the count line CI reads.
# shellcheck source-path=SCRIPTDIR source=../support/vm/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/vm/checks.sh"

# contains TEXT PATTERN: an extended regular expression found in TEXT.
contains() {
  if grep -Eq -- "$2" <<<"$1"; then
    return 0
  fi
  printf 'expected /%s/ in:\n%s\n' "$2" "$1"
  return 1
}

finish() {
  echo "$checks_passed passed, $checks_failed failed"
  [ "$checks_failed" -eq 0 ]
}

# This machine's apt sources, one file a line, for mmdebstrap: a fresh root
# then installs from the same archive as the machine.
apt_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ -s "$file" ] && grep -Eq '^[[:space:]]*(deb|Types:)' "$file"; then
      echo "$file"
    fi
  done
}
