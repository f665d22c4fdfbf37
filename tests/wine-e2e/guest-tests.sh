#!/bin/bash
# SPDX-License-Identifier: MIT
# The checks of the Windows programs against real kernel HID devices, run
# inside the virtual machine (see tests/support/vm/) with the host's own Wine:
# Wine's HID bus driver (udev/hidraw) presents the uhid Corvales to the
# programs through hidclass, setupapi and hid.dll. One line per check; the
# last line is the verdict, "WINE-E2E RESULT: PASS" or "... FAIL (n)". Every
# check reads the device's own record of what it received.
set -u
export WINEPREFIX=$CORVALE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=:7
wine=/usr/lib/wine/wine64

CHECK_TAG=WINE-E2E
# shellcheck source-path=SCRIPTDIR source=../support/vm/checks.sh
source "$(dirname "$0")/../support/vm/checks.sh"

# Without udevd, Wine never hears of a device that appears after it started,
# and keeps listing one that went away.
/lib/systemd/systemd-udevd --daemon
rm -f /tmp/.X7-lock /tmp/.X11-unix/X7 # the host's, should it have a display 7
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
/usr/lib/wine/wineserver -p

nodes() { ls /sys/class/hidraw 2>/dev/null | wc -l; }
wait_nodes() { # count; udevadm settle does nothing in a chroot
  for _ in $(seq 100); do [ "$(nodes)" -eq "$1" ] && break; sleep 0.1; done
  [ "$(nodes)" -eq "$1" ]
}
corvales=0 # the Corvales plugged in now
# Wine's bus driver takes devices from udev in its own time: wait until the
# program lists as many Corvales as are plugged in.
wine_sees() { # count
  local seen
  for _ in $(seq 60); do
    seen=$(timeout 60 "$wine" "$CORVALE_FLASH" list 2>/dev/null | grep -c .)
    [ "$seen" -eq "$1" ] && return 0
    sleep 1
  done
  return 1
}
device() { # name, options...: a uhid device recording to /tmp/NAME
  local name=$1
  shift
  local expected=$(($(nodes) + 1))
  rm -f "/tmp/$name" "/tmp/$name.image"
  "$CORVALE_UHID" --status "/tmp/$name" "$@" &
  uhid_pids+=($!)
  wait_nodes $expected || fail "start $name" "no hidraw node appeared"
  case " $* " in
  *" --vendor "*) ;;
  *) corvales=$((corvales + 1)) ;;
  esac
  wine_sees $corvales || fail "start $name" "Wine does not list it"
}
uhid_pids=()
unplug_all() {
  # One at a time: Wine's bus driver can miss a removal among several at once.
  for pid in "${uhid_pids[@]}"; do
    kill "$pid" 2>/dev/null
    sleep 0.5
  done
  uhid_pids=()
  wait_nodes 0 || fail "unplug" "hidraw nodes stayed"
  corvales=0
  # Only a wait for Wine to catch up: the cases after it check what it lists.
  wine_sees 0 || note "Wine still lists a device that is gone"
}
flash() { # corvale-flash.exe, bounded so that a hang fails a check, not the run
  timeout 180 "$wine" "$CORVALE_FLASH" "$@" >/tmp/out 2>/tmp/err
  code=$?
  tr -d '\r' </tmp/out >/tmp/out.unix && mv /tmp/out.unix /tmp/out
}
last() { tail -n "$1" /tmp/out; }
# The device takes a report after the program has sent it, and the program
# may be gone by then: give its record a moment to show COUNT lines.
recorded() { # name, line, count (default 1)
  for _ in $(seq 50); do
    [ "$(grep -cx "$2" "/tmp/$1" 2>/dev/null)" -ge "${3:-1}" ] && return 0
    sleep 0.1
  done
  return 1
}
# About one answer in 10,000 is lost under this emulation (the device took
# the page, no answer came back): a long write that fails that way, and only
# that way, is run once more, and the log says so.
flash_write_retrying() { # options...
  flash "$@"
  local tries=1
  while [ "$code" -eq 74 ] && grep -q "did not answer in time" /tmp/err && [ $tries -lt 3 ]; do
    note "an answer was lost under emulation ($(last 1)); running the write once more"
    flash "$@"
    tries=$((tries + 1))
  done
}
win() { echo "Z:${1//\//\\}"; }

head -c 49152 /dev/urandom >/tmp/big.bin
head -c 33 /dev/urandom >/tmp/small.bin
head -c 320 /dev/urandom >/tmp/ten.bin
cp /tmp/small.bin /tmp/small.padded
head -c 31 /dev/zero >>/tmp/small.padded

echo "WINE-E2E START"
"$wine" cmd /c exit >/dev/null 2>&1 # the first start of Wine in the guest is the slow one

device mouse --vendor 0x046d --product 0xc077 --serial MOUSE-1
device A --expect /tmp/big.bin --serial CORV-A
device B --expect /tmp/small.bin --serial CORV-B
flash list
listed_both() { [ "$code" -eq 0 ] && [ "$(wc -l </tmp/out)" -eq 2 ] && ! grep -qi "vid_046d" /tmp/out; }
check "list: both Corvales, the mouse passed over" \
  --detail "exit $code: $(cat /tmp/out /tmp/err)" listed_both
# shellcheck disable=SC1003 # the pattern's backslashes are the path's own
check "list: the interface path and the first hardware ID the system gives" --detail "$(cat /tmp/out)" \
  grep -qi '^\\\\?\\hid#vid_0483&pid_a046#.*{4d1e55b2-f16f-11cf-88cb-001111000030}	HID\\VID_0483&PID_A046\\' /tmp/out
check "list: each Corvale's serial number, as the device gives it" --detail "$(cat /tmp/out)" \
  test "$(cut -f 3 /tmp/out | sort | tr "\n" " ")" = "CORV-A CORV-B "
first=$(head -n 1 /tmp/out | cut -f 1)
second=$(sed -n 2p /tmp/out | cut -f 1)

flash_write_retrying write "$(win /tmp/big.bin)"
wrote_largest() { [ "$code" -eq 0 ] && [ "$(last 2 | head -n 1)" = "Page written: 1535/1536" ]; }
check "largest image, to the first Corvale" \
  --detail "exit $code: $(last 2) $(cat /tmp/err)" wrote_largest
check "the device got it byte for byte" --detail "A: $(cat /tmp/A 2>/dev/null)" recorded A "end ok"
check "the second Corvale untouched" --detail "B: $(cat /tmp/B 2>/dev/null)" test ! -e /tmp/B

flash --device "$second" enter-bootloader
picked_by_device() { [ "$code" -eq 0 ] && recorded B enter-bootloader && ! grep -q enter-bootloader /tmp/A; }
check "--device with an interface path" \
  --detail "exit $code: $(cat /tmp/out /tmp/err)" picked_by_device

flash --all write "$(win /tmp/small.bin)"
wrote_both() { [ "$code" -eq 0 ] && [ "$(grep -c "Firmware written: 33 bytes in 2 pages" /tmp/out)" -eq 2 ]; }
check "--all to two devices" --detail "exit $code: $(cat /tmp/out /tmp/err)" wrote_both
padded() { recorded A "end mismatch" && recorded B "end ok" && cmp -s /tmp/A.image /tmp/small.padded; }
check "a partial last page arrives padded with zeros" \
  --detail "A: $(cat /tmp/A); B: $(cat /tmp/B)" padded

flash enter-bootloader
entered_first() { [ "$code" -eq 0 ] && recorded A enter-bootloader; }
check "enter-bootloader reaches the first Corvale" --detail "exit $code: $(cat /tmp/A)" entered_first
unplug_all

device mouse --vendor 0x046d --product 0xc077
flash write "$(win /tmp/small.bin)"
not_found() {
  [ "$code" -eq 69 ] && [ "$(head -n 1 /tmp/out)" = "Image: raw, 33 bytes, 2 pages." ] &&
    [ "$(tail -n +2 /tmp/out)" = "Corvale not found." ]
}
check "only another HID device: not found" --detail "exit $code: $(cat /tmp/out)" not_found
unplug_all

stopped_at_page() { # page
  [ "$code" -eq 76 ] && [ "$(last 1)" = "Page write error: $1/10" ] && ! grep -qs end /tmp/refusing
}
for page in 0 5 9; do
  device refusing --refuse-page $page
  flash write "$(win /tmp/ten.bin)"
  check "refused page $page stops the transfer" --detail "exit $code: $(last 2)" stopped_at_page $page
  unplug_all
done

device silent --silent
flash --timeout 1000 write "$(win /tmp/small.bin)"
timed_out() {
  [ "$code" -eq 74 ] && [ "$(last 1)" = "Page write error: 0/2" ] && grep -q "did not answer in time" /tmp/err
}
check "a silent device times out, no hang" --detail "exit $code: $(cat /tmp/out /tmp/err)" timed_out
unplug_all

device vanishing --vanish-after 20
flash write "$(win /tmp/big.bin)"
stopped_when_gone() {
  [ "$code" -eq 74 ] && [ "$(last 1)" = "Page write error: 21/1536" ] &&
    recorded vanishing "vanished after page 20" && grep -q "the device is gone" /tmp/err
}
check "device removed mid-transfer" \
  --detail "exit $code: $(last 2) $(cat /tmp/err)" stopped_when_gone
unplug_all

device odd --report-size 32
flash enter-bootloader
refused_at_open() {
  [ "$code" -eq 77 ] && grep -q "reports are 33 bytes in and 33 bytes out, not 65" /tmp/err && [ ! -s /tmp/odd ]
}
check "reports of another length: refused at open, nothing sent" \
  --detail "exit $code: $(cat /tmp/out /tmp/err)" refused_at_open
unplug_all

# The window: real clicks, the open dialog answered by typing, the log read
# back through the window itself.
device A --expect /tmp/big.bin
"$wine" "$CORVALE_WINDOW" >/tmp/window.log 2>&1 &
window=$!
for _ in $(seq 300); do "$wine" "$CORVALE_PROBE" log >/dev/null 2>&1 && break; sleep 0.2; done
click() { # caption
  local where
  where=$("$wine" "$CORVALE_PROBE" where "$1" | tr -d '\r')
  xdotool mousemove $where click 1
}
window_log() { "$wine" "$CORVALE_PROBE" log | tr -d '\r'; }
click "Enter bootloader"
sleep 2
window_entered() { recorded A enter-bootloader && window_log | grep -qx "Corvale found."; }
check "window: Enter bootloader" --detail "A: $(cat /tmp/A); log: $(window_log)" window_entered
ends() { grep -cs "^end" /tmp/A; }
window_write() { # the window's Write firmware, the dialog answered by typing
  local errors_before ends_before
  errors_before=$(window_log | grep -c "^Page write error")
  ends_before=$(ends)
  click "Write firmware"
  sleep 3
  xdotool type --delay 20 "$(win /tmp/big.bin)"
  xdotool key Return
  # Watched through the device's own record, which costs nothing, and only
  # now and then through the window: each look at its log starts a Wine
  # process, and a stream of them starves the window of the time it needs
  # to take its answers.
  for i in $(seq 600); do
    [ "$(ends)" -gt "$ends_before" ] && break
    if [ $((i % 20)) -eq 0 ]; then
      [ "$(window_log | grep -c "^Page write error")" -gt "$errors_before" ] && break
    fi
    sleep 0.5
  done
}
window_write
for _ in 1 2; do
  window_log | tail -n 1 | grep -q "^Page write error" || break
  note "an answer was lost under emulation ($(window_log | tail -n 1)); writing once more"
  window_write
done
window_wrote() { window_log | grep -qx "Page written: 1535/1536"; }
check "window: Write firmware, the log read back" \
  --detail "log ends: $(window_log | tail -n 2)" window_wrote
window_image_arrived() { recorded A "end ok" && [ "$(tail -n 1 /tmp/A)" = "end ok" ]; }
check "window: the device got the image byte for byte" --detail "A: $(cat /tmp/A)" window_image_arrived
# Closed as a user closes it, so that its handles to the device are gone
# before the device is.
"$wine" "$CORVALE_PROBE" close
for _ in $(seq 100); do kill -0 $window 2>/dev/null || break; sleep 0.2; done
kill $window 2>/dev/null
wait $window 2>/dev/null
unplug_all

/usr/lib/wine/wineserver -k
verdict
