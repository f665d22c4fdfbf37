#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Anyone can check that a published package was built from the published
# source: built again from the same commit, in another folder and at another
# time, every package is the same, byte for byte. This clones the checkout's
# commit into a folder of another name and length, runs scripts/package
# there from nothing, and checks its packages against the first build's
# SHA256SUMS. Where a package differs, it names the files inside it that do.
#
#   reproducible-test.sh PACKAGES_DIR WORK_DIR
# PACKAGES_DIR: what scripts/package made from this checkout (build/packages).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$here/lib.sh"
CHECK_TAG=REPRODUCIBLE
root=$(cd "$here/../.." && pwd)
packages=$(realpath "$1")
work=$2

# The programs name their commit and whether the tree was changed: a
# changed tree cannot be rebuilt from its commit.
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "reproducible-test: $root has uncommitted changes; commit them, then package and test again" >&2
  exit 2
fi
[ -f "$packages/SHA256SUMS" ] || {
  echo "reproducible-test: no SHA256SUMS in $packages (scripts/package writes it)" >&2
  exit 2
}

rm -rf "$work"
second=$work/a-second-build-folder-of-another-length/corvale
mkdir -p "$(dirname "$second")"
work=$(realpath "$work")
second=$(realpath -m "$second")
commit=$(git -C "$root" rev-parse HEAD)
git clone -q --no-checkout "$root" "$second"
git -C "$second" checkout -q --detach "$commit"
note "commit $commit, SOURCE_DATE_EPOCH ${SOURCE_DATE_EPOCH:-unset: the date of the commit}"

echo "Building and packaging $commit again in $second ..."
if ! (cd "$second" && scripts/package) >"$work/package.log" 2>&1; then
  fail "second build packages" "scripts/package failed; the end of $work/package.log:
$(tail -n 30 "$work/package.log")"
  verdict
  exit 1
fi
again=$second/build/packages

same_names() {
  diff <(cd "$packages" && ls -1) <(cd "$again" && ls -1)
}
require "the same package files" same_names || { verdict; exit 1; }

# What differs inside a package, so that the cause can be found.
unpack() { # PACKAGE DIR
  mkdir -p "$2"
  case $1 in
  *.deb)
    dpkg-deb -x "$1" "$2/data"
    dpkg-deb -e "$1" "$2/control"
    ;;
  *.zip) unzip -q "$1" -d "$2" ;;
  esac
}
explain() { # NAME
  local a=$work/unpacked/first/$1 b=$work/unpacked/second/$1
  case $1 in
  *.deb | *.zip)
    unpack "$packages/$1" "$a"
    unpack "$again/$1" "$b"
    echo "files that differ inside $1:"
    diff -rq "$a" "$b" || true
    case $1 in
    *.deb) diff <(dpkg-deb -c "$packages/$1") <(dpkg-deb -c "$again/$1") || true ;;
    *.zip) diff <(zipinfo -l "$packages/$1" | tail -n +3) <(zipinfo -l "$again/$1" | tail -n +3) || true ;;
    esac
    ;;
  *)
    echo "first differing bytes of $1 (offset, first build, second build; octal):"
    cmp -l "$packages/$1" "$again/$1" | head -n 8 || true
    ;;
  esac
}
identical() { # NAME
  cmp -s "$packages/$1" "$again/$1" || {
    explain "$1" >"$work/$1.differences" 2>&1
    head -n 20 "$work/$1.differences"
    echo "(all of it in $work/$1.differences)"
    return 1
  }
}
while read -r _ name; do
  name=${name#\*}
  check "$name is the same" identical "$name"
done <"$packages/SHA256SUMS"
# What a user runs on a download: the first build's sums pass on the second.
check "sha256sum -c passes on the second build" sh -c 'cd "$1" && sha256sum --quiet -c "$2"' _ \
  "$again" "$packages/SHA256SUMS"

verdict
