# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# $code is the guest's flash's; busybox's sh has `local`.
# shellcheck disable=SC2154,SC3043
# The cases both guests run against Corvales on a USB bus (corvale-gadget on
# dummy_hcd, met by usbhid): corvale-flash through hidraw in the kernel
# guest (tests/e2e/guest-init.sh), corvale-flash.exe through Wine's HID
# stack in the Wine guest (tests/wine-e2e/guest-tests.sh).
# POSIX sh, with busybox's `local`: the kernel guest has nothing else.
#
# The guest says how to flash and how its paths look, by defining:
#   device NAME OPTIONS...  plugs in a device_program recording to /tmp/NAME and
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
#   run_flash ARGS...       execs the program (for a station run in the
#                           background: its pid is the program's)
#   device_program          the device to run: corvale-gadget (or
#                           corvale-uhid, the same device through uhid)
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

# The cases meet a USB device: usbhid's, on dummy_hcd's bus, its serial
# number its USB string.
on_usb() {
  device usb --serial USB-1 || return 1
  usb_device() {
    grep -qs "^HID_PHYS=usb-dummy_hcd" /sys/class/hidraw/*/device/uevent &&
      grep -qs "^HID_UNIQ=USB-1\$" /sys/class/hidraw/*/device/uevent &&
      grep -qs "^DRIVER=usbhid\$" /sys/class/hidraw/*/device/../uevent
  }
  check "a gadget Corvale is a USB HID device, met by usbhid" \
    --detail "$(cat /sys/class/hidraw/*/device/uevent /sys/class/hidraw/*/device/../uevent 2>&1 | one_line)" \
    usb_device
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

# A bootloader that takes 2 ms a page and erases flash first on every
# fourth page (25 ms): written whole, its slow answers taken for no copies.
erasing_device() {
  device erasing --expect /tmp/ten.bin --answer-after 2 --erase 25/4 || return 1
  flash write "$(file_arg /tmp/ten.bin)"
  written_whole() {
    [ "$code" -eq 0 ] && last 1 | grep -q "^Firmware written: 320 bytes in 10 pages, "
  }
  require "a device erasing flash as the pages come: written" \
    --detail "exit $code: $(last 2 | one_line) $(cat /tmp/err)" written_whole || return 1
  check "the device got it byte for byte" --detail "$(record erasing)" recorded erasing "end ok"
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

# A board pulled out while its answer is awaited: the program sees it go
# within its link's own poll, not once its minute of timeout has run out.
pulled_while_awaited() {
  device pulled --silent || return 1
  station_start --timeout 60000 write "$(file_arg /tmp/small.bin)"
  found() { grep -q "Corvale found" /tmp/out; }
  within 30 found || {
    fail "a write to a board that never answers" "$(cat /tmp/out /tmp/err)"
    station_signal KILL
    return 1
  }
  sleep 1 # page 0 out, its answer awaited
  unplug_all
  local quick=no
  within 15 station_gone && quick=yes
  station_signal # only its end
  seen_as_a_pull() {
    [ "$quick" = yes ] && [ "$code" -eq 74 ] && grep -q "the device is gone" /tmp/err
  }
  check "a board pulled out while its answer is awaited is told gone, at once" \
    --detail "ended within $(limit 15) s: $quick; exit $code: $(cat /tmp/out /tmp/err)" \
    seen_as_a_pull
}

# A station's boards are plugged in while it runs: only the kernel's node is
# waited for, the station has to find them itself.
plugged() { grep -qs "^HID_UNIQ=$1\$" /sys/class/hidraw/*/device/uevent; }
plug() { # name, serial, options...
  local name=$1 serial=$2
  shift 2
  rm -f "/tmp/$name" "/tmp/$name.image"
  "$device_program" --status "/tmp/$name" --serial "$serial" "$@" &
  echo $! >"/tmp/$name.pid"
  within 10 plugged "$serial" || {
    fail "plug in $name" "no hidraw node appeared in $(limit 10) s"
    return 1
  }
}
unplugged() { ! plugged "$1"; }
unplug() { # name, serial
  kill "$(cat "/tmp/$1.pid")" 2>/dev/null
  within 10 unplugged "$2" || fail "unplug $1" "its hidraw node stayed"
}
station_start() { # ARGS...
  rm -f /tmp/out /tmp/err
  run_flash "$@" >/tmp/out 2>/tmp/err &
  station_pid=$!
}
station_gone() {
  case $(cut -d ' ' -f 3 "/proc/$station_pid/stat" 2>/dev/null) in
  Z | "") return 0 ;;
  esac
  return 1
}
# Ctrl-C, as an operator ends a shift: the boards in progress finish first.
station_stop() { station_signal INT; }
# The SIGNALS as an operator sends them, a moment apart, then the station's end.
station_signal() { # signals...
  local signal
  for signal in "$@"; do
    kill "-$signal" "$station_pid" 2>/dev/null
    sleep 0.3
  done
  within 60 station_gone || {
    note "the station did not end on $*: killed"
    kill -KILL "$station_pid"
  }
  wait "$station_pid"
  code=$?
  local stream
  for stream in out err; do
    tr -d '\r' <"/tmp/$stream" >"/tmp/$stream.unix" && mv "/tmp/$stream.unix" "/tmp/$stream"
  done
}
logged() { [ "$(count '"record":"end"' /tmp/line.log)" -ge "$1" ]; }
# SERIAL's end records.
record_of() { grep "\"serial\":\"$1\".*\"record\":\"end\"" /tmp/line.log; }
# SERIAL's records: COUNT of them, each matching PATTERN.
records_are() { # serial, count, pattern
  [ "$(record_of "$1" | grep -c .)" -eq "$2" ] && ! record_of "$1" | grep -qv -- "$3"
}

# A station while boards are plugged in and pulled out: one at first, then
# three at once (one refusing a page, one running its application, which
# leaves on the enter command and comes back in its bootloader), then the
# first one again. Each plug is written once, and each record says what the
# board received.
station_line() {
  rm -f /tmp/line.log
  station_start --jobs 4 --enter-bootloader --wait 30 --log "$(file_arg /tmp/line.log)" \
    station "$(file_arg /tmp/ten.bin)"
  plug first LINE-1 --expect /tmp/ten.bin || return 1
  require "the station writes a board plugged in while it waits" \
    --detail "$(record first | one_line) $(cat /tmp/err)" within 60 recorded first "end ok" || {
    station_stop
    return 1
  }
  plug refusing LINE-2 --refuse-page 4 &&
    plug steady LINE-3 --expect /tmp/ten.bin &&
    plug app LINE-APP --expect /tmp/ten.bin --application 500 || {
    station_stop
    return 1
  }
  check "three plugged at once, each has its record" \
    --detail "$(cat /tmp/line.log /tmp/err)" within 90 logged 4
  unplug first LINE-1
  sleep 3 # a board back within 2 s is the same plug, as after its own restart
  plug again LINE-1 --expect /tmp/ten.bin || {
    station_stop
    return 1
  }
  check "plugged in again: written again" --detail "$(record again | one_line)" \
    within 60 recorded again "end ok"
  within 30 logged 5
  # Time for a board still plugged in to be written twice, were it to be.
  sleep "$(limit 3)"
  station_stop

  totals_and_code() { [ "$code" -eq 130 ] && last 1 | grep -q "^Station: 4 done, 1 failed, "; }
  check "Ctrl-C: the totals, and the stop's code after a failure" \
    --detail "exit $code: $(last 3 | one_line) $(cat /tmp/err)" totals_and_code
  written_once() {
    [ "$(count "^end" /tmp/first)" -eq 1 ] && [ "$(count "^end" /tmp/steady)" -eq 1 ] &&
      [ "$(count "^end" /tmp/again)" -eq 1 ] && [ "$(count "^end" /tmp/app)" -eq 1 ] &&
      ! grep -qs "^end" /tmp/refusing && cmp -s /tmp/steady.image /tmp/ten.bin
  }
  check "each plug written once, byte for byte" \
    --detail "$(for b in first steady again app refusing; do echo "$b: $(record $b | one_line)"; done)" \
    written_once
  restarted_then_written() { [ "$(record app | one_line)" = "restarting|bootloader back|end ok|" ]; }
  check "the board in its application restarted in its bootloader, then written" \
    --detail "$(record app | one_line)" restarted_then_written
  records_match() {
    [ "$(count '"record":"end"' /tmp/line.log)" -eq 5 ] &&
      [ "$(count '"record":"start"' /tmp/line.log)" -eq 5 ] &&
      records_are LINE-1 2 '"result":"done","exit_code":0,' &&
      records_are LINE-3 1 '"result":"done","exit_code":0,' &&
      records_are LINE-APP 1 '"result":"done","exit_code":0,' &&
      records_are LINE-2 1 '"result":"failed","exit_code":76,.*"page":4,"pages":10,' &&
      ! grep -v '"length":320,"crc32":' /tmp/line.log
  }
  check "one record a plug, saying what the board received" --detail "$(cat /tmp/line.log)" \
    records_match
  for board in refusing:LINE-2 steady:LINE-3 app:LINE-APP again:LINE-1; do
    unplug "${board%%:*}" "${board#*:}"
  done
}

# A station stopped as its operator stops it (SIGNALS: Ctrl-C once, twice,
# thrice, SIGTERM, SIGKILL) while one board is written, slowly, one waits for
# its turn and one was pulled out while it waited. Every board touched has
# one end record and one line, in one word, and the totals add up; after
# SIGKILL the next run names the board it left open and ends its record.
station_stopped() { # the written board's outcome, exit code, signals...
  local busy=$1 want=$2 board
  shift 2
  rm -f /tmp/line.log
  station_start --jobs 1 --log "$(file_arg /tmp/line.log)" station "$(file_arg /tmp/ten.bin)"
  started() { grep -q "\"serial\":\"$1\".*\"record\":\"start\"" /tmp/line.log 2>/dev/null; }
  gone_told() { grep -q '"serial":"STOP-GONE".*"result":"gone before its turn"' /tmp/line.log 2>/dev/null; }
  # Ten pages, half a second each: in progress whatever the emulation's pace.
  plug busy STOP-BUSY --answer-after 500 && within 30 started STOP-BUSY &&
    plug queued STOP-QUEUED && plug gone STOP-GONE && unplug gone STOP-GONE &&
    within 30 gone_told || {
    fail "a board written, one queued, one pulled out while queued" "$(cat /tmp/line.log /tmp/err)"
    station_signal KILL
    return 1
  }
  station_signal "$@"
  if [ "$1" = KILL ]; then
    # The line restarted with nothing plugged in: the log alone tells.
    unplug busy STOP-BUSY
    unplug queued STOP-QUEUED
    flash --log "$(file_arg /tmp/line.log)" write "$(file_arg /tmp/ten.bin)"
    named() { grep -q "board STOP-BUSY (.*), started .*, was never ended" /tmp/err; }
    check "after SIGKILL the next run names the board left open" --detail "$(cat /tmp/err)" named
  fi
  [ "$code" -eq "$want" ] || [ "$1" = KILL ] ||
    fail "the station's exit code after $*" "exit $code, not $want: $(cat /tmp/err)"
  # SERIAL's outcome, in its end record and, but after SIGKILL, its line.
  one_word() { # serial, result
    [ "$(record_of "$1" | grep -c .)" -eq 1 ] && record_of "$1" | grep -q "\"result\":\"$2\"" &&
      { [ "$first_signal" = KILL ] ||
        { [ "$(count "^Board $1 (" /tmp/out)" -eq 1 ] && grep -q "^Board $1 (.*): $2" /tmp/out; }; }
  }
  first_signal=$1
  for board in "STOP-BUSY:$busy" "STOP-QUEUED:not written" "STOP-GONE:gone before its turn"; do
    [ "$1" = KILL ] && [ "${board%%:*}" = STOP-QUEUED ] && continue # never touched
    check "after $*: ${board%%:*} is ${board#*:}, once" \
      --detail "$(record_of "${board%%:*}") | $(grep "^Board ${board%%:*}" /tmp/out)" \
      one_word "${board%%:*}" "${board#*:}"
  done
  if [ "$1" != KILL ]; then
    totals_add_up() {
      local done=0 interrupted=0 totals
      [ "$busy" = done ] && done=1
      [ "$busy" = interrupted ] && interrupted=1
      totals="Station: $done done, 0 failed"
      [ "$interrupted" -eq 1 ] && totals="$totals, 1 interrupted"
      last 1 | grep -q "^$totals, 1 not written, 1 gone before its turn"
    }
    check "after $*: the totals add up" --detail "$(last 1)" totals_add_up
  fi
  unplug busy STOP-BUSY
  unplug queued STOP-QUEUED
}

run_shared_cases() {
  run_case "the Corvale on a USB bus" on_usb
  run_case "two Corvales and a mouse" two_corvales
  run_case "no Corvale" only_a_mouse
  for page in 0 5 9; do
    run_case "page $page refused" refused_page "$page"
  done
  for page in 0 4 8; do
    run_case "an answer sent twice, late, at page $page" answered_twice "$page"
  done
  run_case "a device erasing flash as the pages come" erasing_device
  run_case "a silent device" silent_device
  run_case "a device removed mid-transfer" vanishing_device
  run_case "a device pulled out while its answer is awaited" pulled_while_awaited
  run_case "a station while boards come and go" station_line
}
