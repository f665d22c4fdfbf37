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
#
# A case is a run of checks that depend on one another (plug in, write,
# read the record). Its first failed step ends it with one line:
# require NAME [--detail TEXT] COMMAND [ARGS...]
#   As check, but returns 1 when it fails: `require ... || return 1` in the
#   case's function.
#
# A busy machine runs a guest several times slower than an idle one, so a
# suite's limits are those of an idle machine, scaled by how slow this one
# is now:
# calibrate IDLE_CS
#   Times a fixed loop of this shell against IDLE_CS, the hundredths of a
#   second it takes on an idle machine, and sets slowness (a percentage,
#   never below 100) and a note saying so. A suite calibrates at its start
#   and again before each case, as other work comes and goes.
# limit SECONDS
#   SECONDS times slowness, rounded up: for timeout and the like.
# within SECONDS COMMAND [ARGS...]
#   Runs COMMAND every tenth of a second until it passes (returns 0) or the
#   scaled SECONDS have gone by (returns 1).
# run_case NAME FUNCTION [ARGS...]
#   A case: calibrates again against IDLE_CS, runs FUNCTION with ARGS (its
#   first failed `require` is its last line), then the suite's end_case,
#   which leaves things as the next case expects them, and notes its time.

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
  # `|| :`: under set -e a failed check would end the caller's run there.
  check_run "$@" || :
}

require() { # NAME [--detail TEXT] COMMAND [ARGS...]
  check_run "$@"
}

check_run() {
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
    return 1
  fi
  if check_output=$("$@" 2>&1); then
    checks_passed=$((checks_passed + 1))
    printf '%s PASS %s\n' "$CHECK_TAG" "$check_name"
    return 0
  fi
  fail "$check_name" "$check_detail"
  if [ -n "$check_output" ]; then
    check_quote "$check_output" | tail -n 30
  fi
  return 1
}

# The time since boot in hundredths of a second: /proc/uptime is there in
# every guest, and date's finer formats are not in every busybox.
uptime_cs() {
  read -r check_uptime _ </proc/uptime
  # "12.05": seconds, then two digits; 1xx - 100 keeps "05" from reading as octal.
  echo $((${check_uptime%.*} * 100 + 1${check_uptime#*.} - 100))
}

slowness=100
calibrate() { # IDLE_CS
  # Twice: the first run also pays for translating the loop under emulation.
  for _ in 1 2; do
    check_start=$(uptime_cs)
    check_i=0
    while [ $check_i -lt 20000 ]; do check_i=$((check_i + 1)); done
    check_took=$(($(uptime_cs) - check_start))
  done
  slowness=$((check_took * 100 / $1))
  [ "$slowness" -ge 100 ] || slowness=100
  note "calibration: a loop took $check_took/100 s (idle: $1/100 s); limits at $slowness%"
}

limit() { # SECONDS
  echo $((($1 * slowness + 99) / 100))
}

within() { # SECONDS COMMAND [ARGS...]
  # Its own: COMMAND may wait with `within` too.
  local check_deadline
  check_deadline=$(($(uptime_cs) + $(limit "$1") * 100))
  shift
  until "$@"; do
    [ "$(uptime_cs)" -lt "$check_deadline" ] || return 1
    sleep 0.1
  done
}

run_case() { # NAME FUNCTION [ARGS...]
  note "case: $1"
  shift
  calibrate "$IDLE_CS"
  check_case_start=$(uptime_cs)
  "$@"
  end_case
  note "the case took $((($(uptime_cs) - check_case_start) / 100)) s"
}

verdict() {
  if [ "$checks_failed" -eq 0 ]; then
    echo "$CHECK_TAG RESULT: PASS"
  else
    echo "$CHECK_TAG RESULT: FAIL ($checks_failed)"
    return 1
  fi
}
