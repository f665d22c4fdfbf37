#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a packager and a careful user look for before they trust a release:
# the licence in LICENSE and at the top of every source file, the same
# licence in the Debian copyright file, and one version in the build, the
# changelog's newest entry and SECURITY.md's place beside them.
#
#   release-files-test.sh SOURCE_DIR DEBIAN_COPYRIGHT DEBIAN_CHANGELOG
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install/lib.sh"
CHECK_TAG=RELEASE
source_dir=$(realpath "$1")
copyright=$2
debian_changelog=$3
cd "$source_dir"

# The source files: tracked ones in a checkout, all of them in a tarball.
sources() {
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files
  else
    find . -type f -not -path './build/*' -not -path './.git/*' | sed 's|^\./||'
  fi | grep -vE '(^|/)(\.clang-format|\.editorconfig|\.gitignore|LICENSE)$|\.(md|png|ico|svg|json|webmanifest|txt)$|/corpus/|^tests/data/' |
    grep -vx 'packaging/windows/README.txt' || true
  # CMakeLists.txt files are sources too.
  git ls-files 2>/dev/null | grep -E '(^|/)CMakeLists\.txt$' || true
}

without_spdx() {
  local file missing=0
  while read -r file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || { echo "no SPDX line: $file"; missing=1; }
  done < <(sources)
  return $missing
}
check "every source file names its licence (SPDX-License-Identifier: MIT)" without_spdx

check "LICENSE is the MIT licence of the Corvale bootloader tools authors" \
  grep -qx 'Copyright (c) [0-9]\{4\} The Corvale bootloader tools authors' LICENSE

# The copyright file's licence text, unindented, is LICENSE's.
same_licence() {
  local theirs ours
  theirs=$(sed -n '/^License: MIT$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
  ours=$(sed '1,/^Copyright/d' LICENSE | sed '/./,$!d')
  [ "$theirs" = "$ours" ] || { diff <(echo "$ours") <(echo "$theirs"); return 1; }
}
check "the Debian copyright file carries LICENSE's text" same_licence
check "the Debian copyright file is in the machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"

version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
newest=$(sed -n 's/^## \[\([0-9.]*\)\].*/\1/p' CHANGELOG.md | head -n 1)
check "CHANGELOG.md's newest entry is the version being built ($version)" \
  --detail "the changelog's newest: ${newest:-none}" test "$version" = "$newest"
check "the Debian changelog's newest entry is that version too" \
  --detail "$(head -n 1 "$debian_changelog")" grep -q "^corvale-tools ($version) " <(head -n 1 "$debian_changelog")
metainfo=packaging/linux/corvale-bootloader.metainfo.xml
released=$(sed -n 's/.*<release version="\([0-9.]*\)".*/\1/p' "$metainfo" | head -n 1)
check "the AppStream metadata's newest release is the version being built" \
  --detail "its newest: ${released:-none}" test "$version" = "$released"
# appstreamcli is installed with the test tools; without it, this check waits for CI.
if command -v appstreamcli >/dev/null; then
  check "the AppStream metadata is valid, pedantically" appstreamcli validate --pedantic --no-net "$metainfo"
fi
check "SECURITY.md says how to report a vulnerability" grep -q '^## Reporting a vulnerability' SECURITY.md

finish
