#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvale-bootloader as a user starts it from a terminal: --help and
# --version answer without a window, a bad command line gets the usage and
# exit 64, and without a reachable display the program says so in one line
# and exits 69 (never Qt's abort).
#
#   window-command-line-test.sh CORVALE_BOOTLOADER
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

lines_ok() { [ "$2" = any ] || [ "$1" -eq "$2" ]; }

# expect NAME CODE STDOUT_LINES STDERR_LINES PATTERN -- COMMAND...: the exit
# code, how many lines each stream got, and a pattern the output must hold.
expect() {
  local name=$1 code=$2 outLines=$3 errLines=$4 pattern=$5
  shift 6
  "$@" >"$work/out" 2>"$work/err"
  local got=$? outGot errGot
  outGot=$(wc -l <"$work/out")
  errGot=$(wc -l <"$work/err")
  if [ "$got" -eq "$code" ] && lines_ok "$outGot" "$outLines" && lines_ok "$errGot" "$errLines" &&
    grep -qE -- "$pattern" "$work/out" "$work/err"; then
    echo "PASS $name"
  else
    echo "FAIL $name: exit $got (want $code), $outGot stdout lines (want $outLines), $errGot stderr lines (want $errLines)"
    sed 's/^/  stdout: /' "$work/out"
    sed 's/^/  stderr: /' "$work/err"
    failures=$((failures + 1))
  fi
}

headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect "--help prints the usage and exits" 0 any 0 '^Usage: corvale-bootloader' -- "${headless[@]}" "$program" --help
expect "--version prints the version and exits" 0 2 0 '^corvale-bootloader [0-9]' -- "${headless[@]}" "$program" --version
expect "--version states the licence" 0 2 0 '^MIT licence' -- "${headless[@]}" "$program" --version
expect "an unknown option gets the usage on stderr and 64" 64 0 any 'unknown option: --frobnicate' -- \
  "${headless[@]}" "$program" --frobnicate
expect "no display: one line, and 69" 69 0 1 'no display.*corvale-flash' -- "${headless[@]}" "$program"
expect "a display that cannot be reached: one line, and 69" 69 0 1 'no display.*corvale-flash' -- \
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 XAUTHORITY=/nonexistent "$program"
expect "a bad fault list: the usage on stderr and 64, before any window" 64 0 any 'simulate: unknown fault' -- \
  env QT_QPA_PLATFORM=offscreen "$program" --simulate=bogus:1
expect "a platform that will not start: one line, and 69" 69 0 1 'chosen Qt platform.*corvale-flash' -- \
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" -platform nosuch
[ "$failures" -eq 0 ]
