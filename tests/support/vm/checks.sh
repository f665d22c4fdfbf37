# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# One line per check, for the scripts that test inside a virtual machine and
# for the install tests (tests/install/lib.sh). POSIX sh: the kernel e2e guest
# has nothing but busybox.
#
# Set CHECK_TAG before the first check. Every line starts with it: the host
# picks a guest's lines out of the console by it (guest_verdict, common.sh).
#
# check NAME [--detail TEXT] COMMAND [ARGS...]
#   Runs COMMAND with its ARGS as they are, nothing evaluated again, and
#   passes when it exits 0:
#     TAG PASS NAME
#   otherwise
#     TAG FAIL NAME: TEXT
#     TAG | (the last 30 lines of what COMMAND printed, stdout and stderr)
#   TEXT is what the caller knew before the check (an exit code, a device's
#   record); a condition that has more to say prints it. COMMAND runs in a
#   subshell, so it cannot set the caller's variables. check returns 0 either
#   way, for callers under set -e.
# fail NAME DETAIL
#   A failure met outside a check (a device that never appeared), counted
#   like a failed check.
# note TEXT
#   A line for the log that is neither a pass nor a failure.
# verdict
#   "TAG RESULT: PASS", or "TAG RESULT: FAIL (n)" with n failures and a
#   non-zero return.
# checks_passed, checks_failed: the counts so far.

checks_passed=0
checks_failed=0
check_newline='
'

# Each line of TEXT as "TAG | line".
check_quote() { # TEXT
  printf '%s\n' "$1" | while IFS= read -r check_line; do
    printf '%s | %s\n' "$CHECK_TAG" "$check_line"
  done
}

fail() { # NAME DETAIL
  checks_failed=$((checks_failed + 1))
  check_first=${2%%"$check_newline"*}
  printf '%s FAIL %s%s\n' "$CHECK_TAG" "$1" "${check_first:+: $check_first}"
  # The rest of a detail of several lines keeps the tag, or the host would
  # leave it out.
  case $2 in
  *"$check_newline"*) check_quote "${2#*"$check_newline"}" ;;
  esac
  return 0
}

note() { # TEXT
  printf '%s NOTE %s\n' "$CHECK_TAG" "$1"
}

check() { # NAME [--detail TEXT] COMMAND [ARGS...]
  check_name=$1
  check_detail=""
  shift
  if [ "${1:-}" = --detail ]; then
    check_detail=$2
    shift 2
  fi
  if [ $# -eq 0 ]; then
    # Nothing to run would pass whatever the device did.
    fail "$check_name" "no command to check"
    return 0
  fi
  if check_output=$("$@" 2>&1); then
    checks_passed=$((checks_passed + 1))
    printf '%s PASS %s\n' "$CHECK_TAG" "$check_name"
  else
    fail "$check_name" "$check_detail"
    if [ -n "$check_output" ]; then
      check_quote "$check_output" | tail -n 30
    fi
  fi
  return 0
}

verdict() {
  if [ "$checks_failed" -eq 0 ]; then
    echo "$CHECK_TAG RESULT: PASS"
  else
    echo "$CHECK_TAG RESULT: FAIL ($checks_failed)"
    return 1
  fi
}
