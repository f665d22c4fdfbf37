#!/bin/bash
# SPDX-License-Identifier: MIT
# bench/usb's Windows half, inside a virtual machine on the host's root
# (tests/support/vm/host-root-vm.sh): corvale-flash.exe under Wine, whose
# HID bus driver meets a Corvale on a USB bus (corvale-gadget on dummy_hcd)
# through udev and hidraw, against the bare loop over the same bus, for a
# device answering at once, after 2 ms and while erasing. Prints
# "USB-WINE name: value" lines and "USB-WINE RESULT: PASS" when all were
# measured.
set -u
export WINEPREFIX=$CORVALE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
/lib/systemd/systemd-udevd --daemon
/usr/lib/wine/wineserver -p
"$wine" cmd /c exit >/dev/null 2>&1 # the first start of Wine is the slow one

pages=1536
head -c $((pages * 32)) /dev/urandom >/tmp/big.bin
node() { ls /sys/class/hidraw 2>/dev/null | head -n 1; }
plugged() { [ -n "$(node)" ]; }
unplugged() { [ -z "$(node)" ]; }
wait_for() { # condition: up to 60 s
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -lt 600 ] || return 1
    sleep 0.1
  done
}
wine_lists_it() { "$wine" "$CORVALE_FLASH" list 2>/dev/null | grep -q .; }
wine_lists_none() { ! wine_lists_it; }
failed=0
measure() { # name, device options...
  local name=$1 device floor best="" seconds us
  shift
  "$CORVALE_DEVICE" --status /tmp/record "$@" &
  device=$!
  wait_for plugged && wait_for wine_lists_it || {
    echo "USB-WINE FAIL $name: no device"
    failed=1
    kill $device
    wait_for unplugged
    return
  }
  floor=$("$CORVALE_FLOOR" "/dev/$(node)" $pages | sed -n 's/^floor_us_per_page: //p')
  for _ in 1 2 3; do
    seconds=$("$wine" "$CORVALE_FLASH" --json --quiet write 'Z:\tmp\big.bin' 2>/dev/null | tr -d '\r' |
      grep '"event":"end"' | grep '"result":"done"' | sed -n 's/.*"seconds":\([0-9.e-]*\).*/\1/p')
    [ -n "$seconds" ] || continue
    us=$(awk -v s="$seconds" -v p=$pages 'BEGIN { printf "%.1f", s * 1e6 / p }')
    if [ -z "$best" ] || awk -v a="$us" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$us; fi
  done
  kill $device
  wait_for unplugged
  # Wine's bus driver lets a device go in its own time: the next measure
  # must not find this one.
  wait_for wine_lists_none
  if [ -z "$floor" ] || [ -z "$best" ]; then
    echo "USB-WINE FAIL $name: floor '$floor', corvale-flash.exe '$best'"
    failed=1
    return
  fi
  echo "USB-WINE usb_floor_us_per_page_$name: $floor"
  echo "USB-WINE usb_wine_us_per_page_$name: $best"
  echo "USB-WINE usb_wine_vs_floor_$name: $(awk -v a="$best" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')"
}
measure at_once
measure 2ms --answer-after 2
measure erase_25ms_every_32 --answer-after 2 --erase 25/32
[ $failed -eq 0 ] && echo "USB-WINE RESULT: PASS" || echo "USB-WINE RESULT: FAIL"
