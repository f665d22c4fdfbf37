#!/bin/bash
# SPDX-License-Identifier: MIT
# The checks of the Windows programs against real kernel HID devices, run
# inside the virtual machine (see tests/support/vm/) with the host's own Wine:
# Wine's HID bus driver (udev/hidraw) presents the Corvales, USB devices on
# dummy_hcd's bus (corvale-gadget), to the
# programs through hidclass, setupapi and hid.dll. The cases of
# corvale-flash are those of the kernel guest (tests/support/vm/cases.sh),
# run with corvale-flash.exe and Windows' paths; the device tests of its own
# follow (reports of another length, the window). One line per check; the
# last line is the verdict, "WINE-E2E RESULT: PASS" or "... FAIL (n)". Every
# check reads the device's own record of what it received.
set -u
export WINEPREFIX=$CORVALE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=:7
wine=/usr/lib/wine/wine64

CHECK_TAG=WINE-E2E
# shellcheck source-path=SCRIPTDIR source=../support/vm/checks.sh
source "$(dirname "$0")/../support/vm/checks.sh"
# shellcheck source-path=SCRIPTDIR source=../support/wine-desktop.sh
source "$(dirname "$0")/../support/wine-desktop.sh"

# Without udevd, Wine never hears of a device that appears after it started,
# and keeps listing one that went away.
# What the calibration loop takes on an idle build machine; every limit
# below is for such a machine, and is scaled by how slow this one is now.
IDLE_CS=90
calibrate $IDLE_CS

/lib/systemd/systemd-udevd --daemon
rm -f /tmp/.X7-lock /tmp/.X11-unix/X7 # the host's, should it have a display 7
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
within 10 test -e /tmp/.X11-unix/X7 || fail "Xvfb" "no display after $(limit 10) s: $(cat /tmp/xvfb.log)"
/usr/lib/wine/wineserver -p

nodes() { ls /sys/class/hidraw 2>/dev/null | wc -l; }
nodes_are() { [ "$(nodes)" -eq "$1" ]; }
corvales=0 # the Corvales plugged in now
# Wine's bus driver takes devices from udev in its own time: wait until the
# program lists as many Corvales as are plugged in.
wine_lists() { # count
  local seen
  seen=$(timeout "$(limit 60)" "$wine" "$CORVALE_FLASH" list 2>/dev/null | grep -c .)
  [ "$seen" -eq "$1" ] || { sleep 1; return 1; }
}
device() { # name, options...: a USB device recording to /tmp/NAME
  local name=$1
  shift
  local expected=$(($(nodes) + 1))
  rm -f "/tmp/$name" "/tmp/$name.image"
  "$device_program" --status "/tmp/$name" "$@" &
  device_pids+=($!)
  within 10 nodes_are $expected || {
    fail "plug in $name" "no hidraw node appeared in $(limit 10) s"
    return 1
  }
  case " $* " in
  *" --vendor "*) ;;
  *) corvales=$((corvales + 1)) ;;
  esac
  within 60 wine_lists $corvales || {
    fail "plug in $name" "Wine does not list it after $(limit 60) s"
    return 1
  }
}
device_pids=()
no_gadgets() { [ -z "$(ls /sys/kernel/config/usb_gadget 2>/dev/null)" ]; }
unplug_all() {
  # One at a time: Wine's bus driver can miss a removal among several at once.
  for pid in "${device_pids[@]}"; do
    kill "$pid" 2>/dev/null
    sleep 0.5
  done
  device_pids=()
  within 10 nodes_are 0 || fail "unplug" "hidraw nodes stayed"
  # A gadget takes its configfs folder (its claim on a controller and one
  # of usb_f_hid's four functions) away after its node has gone.
  within 10 no_gadgets || fail "unplug" "gadgets stayed: $(ls /sys/kernel/config/usb_gadget)"
  corvales=0
  # Only a wait for Wine to catch up: the cases after it check what it lists.
  within 60 wine_lists 0 || note "Wine still lists a device that is gone"
}
flash() { # corvale-flash.exe, bounded so that a hang fails a check, not the run
  timeout "$(limit 180)" "$wine" "$CORVALE_FLASH" "$@" >/tmp/out 2>/tmp/err
  code=$?
  local stream
  for stream in out err; do
    tr -d '\r' <"/tmp/$stream" >"/tmp/$stream.unix" && mv "/tmp/$stream.unix" "/tmp/$stream"
  done
}
# About one answer in 10,000 is lost under this emulation (the device took
# the page, no answer came back): a long write that fails that way, and only
# that way, is run again, up to an allowance of lost answers. The log counts
# them against the pages sent; past the allowance the write's failure stands
# and fails the case.
lost_answers_allowed=2
flash_write() { # options...
  local lost=0 pages=0
  flash "$@"
  pages=$(count "Page written:" /tmp/out)
  while [ "$code" -eq 74 ] && grep -q "did not answer in time" /tmp/err; do
    pages=$((pages + 1)) # the page whose answer was lost
    lost=$((lost + 1))
    [ $lost -le $lost_answers_allowed ] || break
    note "an answer was lost under emulation ($(last 1)); running the write once more"
    flash "$@"
    pages=$((pages + $(count "Page written:" /tmp/out)))
  done
  note "answers lost under emulation: $lost in $pages pages (allowed: $lost_answers_allowed)"
}
run_flash() { exec "$wine" "$CORVALE_FLASH" "$@"; }
device_program=$CORVALE_DEVICE
win() { echo "Z:${1//\//\\}"; }
file_arg() { win "$1"; }
# Interface paths of the HID class, each naming the device's numbers (and,
# for a USB device, its interface, as Windows names a composite device's).
paths_are_the_systems() {
  # shellcheck disable=SC1003 # the pattern's backslashes are the path's own
  [ "$(wc -l </tmp/out)" -eq 2 ] &&
    ! grep -qvi '^\\\\?\\hid#vid_0483&pid_a046\(&mi_[0-9a-f][0-9a-f]\)\?#.*{4d1e55b2-f16f-11cf-88cb-001111000030}	' /tmp/out
}
# shellcheck source-path=SCRIPTDIR source=../support/vm/cases.sh
source "$(dirname "$0")/../support/vm/cases.sh"
make_images

echo "WINE-E2E START"
"$wine" cmd /c exit >/dev/null 2>&1 # the first start of Wine in the guest is the slow one
# Before any case, so that no case meets a desktop Wine gave up on.
desktop_up() { "$wine" "$CORVALE_PROBE" desktop >/dev/null 2>&1; }
wine_desktop_up /usr/lib/wine 30 desktop_up || fail "Wine's desktop" "not up after three starts"

run_shared_cases

odd_reports() {
  device odd --report-size 32 || return 1
  flash enter-bootloader
  refused_at_open() {
    [ "$code" -eq 77 ] && grep -q "reports are 33 bytes in and 33 bytes out, not 65" /tmp/err && [ ! -s /tmp/odd ]
  }
  check "reports of another length: refused at open, nothing sent" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" refused_at_open
}
run_case "reports of another length" odd_reports

# The window: real clicks, the open dialog answered by typing, the log read
# back through the window itself.
window_log() { "$wine" "$CORVALE_PROBE" log | tr -d '\r'; }
window_up() { "$wine" "$CORVALE_PROBE" log >/dev/null 2>&1; }
click() { # caption
  local where
  where=$("$wine" "$CORVALE_PROBE" where "$1" | tr -d '\r')
  # shellcheck disable=SC2086 # "X Y", two words
  xdotool mousemove $where click 1
}
# Wine's open dialog has the title "Open"; keys typed before it is there
# would go to the window.
dialog_open() { xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1; }
ends() { count "^end" /tmp/A; }
log_errors() { window_log | grep -c "^Page write error"; }
write_ended() { # ends before, errors before
  [ "$(ends)" -gt "$1" ] && return 0
  # Each look at the window's log starts a Wine process, and a stream of
  # them starves the window of the time it needs to take its answers: the
  # device's record, which costs nothing, is read ten times as often.
  window_looks=$((window_looks + 1))
  if [ $((window_looks % 10)) -eq 0 ] && [ "$(log_errors)" -gt "$2" ]; then
    return 0
  fi
  sleep 0.4
  return 1
}
window_write() { # the window's Write firmware, the dialog answered by typing
  local errors_before ends_before
  errors_before=$(log_errors)
  ends_before=$(ends)
  click "Write firmware"
  within 60 dialog_open || {
    fail "window: Write firmware" "no open dialog after $(limit 60) s"
    return 1
  }
  xdotool type --delay 20 "$(win /tmp/big.bin)"
  xdotool key Return
  window_looks=0
  within 300 write_ended "$ends_before" "$errors_before" || {
    fail "window: Write firmware" "neither an end nor an error after $(limit 300) s; log ends: $(window_log | tail -n 1)"
    return 1
  }
}
the_window() {
  device A --expect /tmp/big.bin || return 1
  "$wine" "$CORVALE_WINDOW" >/tmp/window.log 2>&1 &
  window=$!
  require "window: it opens" --detail "not within $(limit 180) s; $(cat /tmp/window.log)" \
    within 180 window_up || return 1
  click "Enter bootloader"
  window_entered() { recorded A enter-bootloader && window_log | grep -qx "Corvale found."; }
  check "window: Enter bootloader" --detail "A: $(record A); log: $(window_log)" within 5 window_entered
  window_write || return 1
  for _ in 1 2; do
    window_log | tail -n 1 | grep -q "^Page write error" || break
    note "an answer was lost under emulation ($(window_log | tail -n 1)); writing once more"
    window_write || return 1
  done
  window_wrote() { window_log | grep -qx "Page written: 1535/1536"; }
  check "window: Write firmware, the log read back" \
    --detail "log ends: $(window_log | tail -n 2)" window_wrote
  window_image_arrived() { recorded A "end ok" && [ "$(tail -n 1 /tmp/A)" = "end ok" ]; }
  check "window: the device got the image byte for byte" --detail "A: $(record A)" window_image_arrived
}
window_closed() { ! kill -0 "$window" 2>/dev/null; }
close_window() {
  [ -n "${window:-}" ] || return 0
  # Closed as a user closes it, so that its handles to the device are gone
  # before the device is.
  "$wine" "$CORVALE_PROBE" close
  within 20 window_closed || kill "$window" 2>/dev/null
  wait "$window" 2>/dev/null
}
the_window_closed() {
  the_window
  close_window
}
run_case "the window" the_window_closed

/usr/lib/wine/wineserver -k
verdict
