# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# $code is the guest's flash's; busybox's sh has `local`.
# shellcheck disable=SC2154,SC3043
# The cases both guests run against uhid Corvales: corvale-flash through
# hidraw in the kernel guest (tests/e2e/guest-init.sh), corvale-flash.exe
# through Wine's HID stack in the Wine guest (tests/wine-e2e/guest-tests.sh).
# POSIX sh, with busybox's `local`: the kernel guest has nothing else.
#
# The guest says how to flash and how its paths look, by defining:
#   device NAME OPTIONS...  plugs in a corvale-uhid recording to /tmp/NAME and
#                           returns once the system lists it (1 when it never
#                           does: the guest has said why)
#   unplug_all              removes them all (run_case's end_case calls it)
#   flash ARGS...           runs the program: stdout in /tmp/out, stderr in
#                           /tmp/err, both with Unix line ends; the exit
#                           code in $code; bounded so that a hang fails a
#                           check, not the run
#   flash_write ARGS...     flash, for a long write (the Wine guest allows a
#                           counted number of answers lost under emulation)
#   file_arg PATH           a file of the guest as the program names it
#   paths_are_the_systems   whether the first column of `list` in /tmp/out
#                           holds the two Corvales' paths as the system
#                           gives them, A's before B's where order is known
# and then calls make_images once and run_shared_cases. Each check reads the
# device's own record of what it received.

last() { tail -n "$1" /tmp/out; }
# How many lines of FILE match PATTERN (0 when there is no FILE).
count() { # pattern, file
  count_n=$(grep -c -- "$1" "$2" 2>/dev/null)
  echo "${count_n:-0}"
}
record() { cat "/tmp/$1" 2>/dev/null || echo "(no record)"; }
has_record() { [ "$(count "^$2\$" "/tmp/$1")" -ge "${3:-1}" ]; }
# The device takes a report after the program has sent it, and the program
# may be gone by then: give its record a moment to show LINE COUNT times.
recorded() { within 5 has_record "$@"; }
one_line() { tr "\n" "|"; }
# Each case starts with nothing plugged in (run_case, checks.sh).
end_case() { unplug_all; }

make_images() {
  head -c 49152 /dev/urandom >/tmp/big.bin
  head -c 33 /dev/urandom >/tmp/small.bin
  head -c 320 /dev/urandom >/tmp/ten.bin
  cp /tmp/small.bin /tmp/small.padded
  head -c 31 /dev/zero >>/tmp/small.padded
}

# A HID device that is not a Corvale comes first, then two Corvales.
two_corvales() {
  device mouse --vendor 0x046d --product 0xc077 --serial MOUSE-1 || return 1
  device A --expect /tmp/big.bin --serial CORV-A || return 1
  device B --expect /tmp/small.bin --serial CORV-B || return 1
  flash list
  listed_both() {
    [ "$code" -eq 0 ] &&
      [ "$(cut -f 2,3 /tmp/out | sort | one_line)" = "$(printf '0483:a046\tCORV-A|0483:a046\tCORV-B|')" ]
  }
  require "list: both Corvales with their numbers and serials, the mouse passed over" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" listed_both || return 1
  check "list: the paths as the system gives them" --detail "$(cat /tmp/out)" paths_are_the_systems
  second=$(grep "	CORV-B\$" /tmp/out | cut -f 1)

  flash_write write "$(file_arg /tmp/big.bin)"
  wrote_largest() {
    [ "$code" -eq 0 ] && [ "$(last 2 | head -n 1)" = "Page written: 1535/1536" ] &&
      last 1 | grep -q "^Firmware written: 49152 bytes in 1536 pages, "
  }
  require "largest image, to the first Corvale" \
    --detail "exit $code: $(last 2) $(cat /tmp/err)" wrote_largest || return 1
  require "the device got it byte for byte" --detail "A: $(record A)" recorded A "end ok" || return 1
  check "the second Corvale untouched" --detail "B: $(record B)" test ! -e /tmp/B

  flash --device "$second" enter-bootloader
  picked_by_device() { [ "$code" -eq 0 ] && recorded B enter-bootloader && ! has_record A enter-bootloader; }
  require "--device picks the second Corvale" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" picked_by_device || return 1

  flash --serial CORV-B enter-bootloader
  picked_by_serial() { [ "$code" -eq 0 ] && recorded B enter-bootloader 2 && ! has_record A enter-bootloader; }
  require "--serial picks the second Corvale" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" picked_by_serial || return 1

  flash --all write "$(file_arg /tmp/small.bin)"
  wrote_both() {
    [ "$code" -eq 0 ] && [ "$(count "^\[.*\] Firmware written: 33 bytes in 2 pages" /tmp/out)" -eq 2 ]
  }
  require "--all writes both" --detail "exit $code: $(cat /tmp/out /tmp/err)" wrote_both || return 1
  # A expects the large image: its second end is a mismatch, its image the small one.
  padded() { recorded A "end mismatch" && recorded B "end ok" && cmp -s /tmp/A.image /tmp/small.padded; }
  check "a partial last page arrives padded with zeros" --detail "A: $(record A); B: $(record B)" padded

  flash enter-bootloader
  entered_first() { [ "$code" -eq 0 ] && recorded A enter-bootloader; }
  check "enter-bootloader reaches the first Corvale" --detail "exit $code: $(record A)" entered_first
}

only_a_mouse() {
  device mouse --vendor 0x046d --product 0xc077 || return 1
  flash write "$(file_arg /tmp/small.bin)"
  not_found() {
    [ "$code" -eq 69 ] && [ "$(head -n 1 /tmp/out)" = "Image: raw, 33 bytes, 2 pages." ] &&
      [ "$(tail -n +2 /tmp/out)" = "Corvale not found." ]
  }
  check "only another HID device: not found" --detail "exit $code: $(cat /tmp/out)" not_found
}

refused_page() { # page
  device refusing --refuse-page "$1" || return 1
  flash write "$(file_arg /tmp/ten.bin)"
  stopped_at_page() {
    [ "$code" -eq 76 ] && [ "$(last 1)" = "Page write error: $1/10" ] &&
      { [ "$1" -eq 0 ] || [ "$(last 2 | head -n 1)" = "Page written: $(($1 - 1))/10" ]; } &&
      ! grep -qs end /tmp/refusing
  }
  check "refused page $1 stops the transfer" --detail "exit $code: $(last 2 | one_line)" stopped_at_page "$1"
}

# The device answers page K twice, the copy late (200 ms: after page K+1 has
# gone out, ahead of its answer, even where an exchange is slow), and
# refuses page K+1: the copy must not be taken as page K+1's answer, and no
# page may follow the refused one. Stopping at page K (the copy caught while
# its answer was weighed) is right too.
answered_twice() { # K
  local twice=$1 refused=$(($1 + 1))
  device twice --twice-page "$twice" --copy-after 200 --refuse-page "$refused" || return 1
  flash write "$(file_arg /tmp/ten.bin)"
  stopped_without_a_later_page() {
    [ "$code" -eq 76 ] && ! grep -qx "Page written: $refused/10" /tmp/out &&
      ! grep -qs "after a refused page" /tmp/twice &&
      ! grep -qs "^end" /tmp/twice
  }
  check "page $twice answered twice, page $refused refused" \
    --detail "exit $code: $(last 2 | one_line) $(cat /tmp/err) record: $(record twice | one_line)" \
    stopped_without_a_later_page
}

silent_device() {
  device silent --silent || return 1
  flash --timeout 1000 write "$(file_arg /tmp/small.bin)"
  timed_out() {
    [ "$code" -eq 74 ] && [ "$(last 1)" = "Page write error: 0/2" ] && grep -q "did not answer in time" /tmp/err
  }
  check "a silent device times out, no hang" --detail "exit $code: $(cat /tmp/out /tmp/err)" timed_out
}

vanishing_device() {
  device vanishing --vanish-after 20 || return 1
  flash write "$(file_arg /tmp/big.bin)"
  stopped_when_gone() {
    [ "$code" -eq 74 ] && [ "$(last 2 | one_line)" = "Page written: 20/1536|Page write error: 21/1536|" ] &&
      recorded vanishing "vanished after page 20" && grep -q "the device is gone" /tmp/err
  }
  check "device removed mid-transfer" --detail "exit $code: $(last 2 | one_line) $(cat /tmp/err)" stopped_when_gone
}

run_shared_cases() {
  run_case "two Corvales and a mouse" two_corvales
  run_case "no Corvale" only_a_mouse
  for page in 0 5 9; do
    run_case "page $page refused" refused_page "$page"
  done
  for page in 0 4 8; do
    run_case "an answer sent twice, late, at page $page" answered_twice "$page"
  done
  run_case "a silent device" silent_device
  run_case "a device removed mid-transfer" vanishing_device
}
