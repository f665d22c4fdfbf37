#!/bin/sh
# SPDX-License-Identifier: MIT
# The first process of bench/usb's virtual machine: a Corvale on a USB bus
# (corvale-gadget on dummy_hcd, met by usbhid), answering at once, after
# 2 ms, and while erasing flash; for each, the bare floor over the bus and
# corvale-flash's write of the largest image. Prints "BENCH name: value"
# lines and "BENCH DONE".
export PATH=/bin
mkdir -p /proc /sys /dev /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# shellcheck disable=SC2086 # the parameters are one a word
while read -r module parameters; do
  insmod "/modules/$module.ko" $parameters
done </modules/order
mount -t configfs configfs /sys/kernel/config

pages=1536
head -c $((pages * 32)) /dev/urandom >/tmp/big.bin
plugged() { [ -e /sys/class/hidraw/hidraw0 ]; }
unplugged() { [ ! -e /sys/class/hidraw/hidraw0 ]; }
wait_for() { # condition: up to 20 s
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || return 1
    sleep 0.1
  done
}
# The write's own seconds, from its JSON end (without the pages' events,
# which a script reading the end alone would not ask for either).
write_seconds() {
  corvale-flash --json $flash_options write /tmp/big.bin 2>/dev/null | grep '"event":"end"' |
    sed -n 's/.*"result":"done".*"seconds":\([0-9.e-]*\).*/\1/p; s/.*"seconds":\([0-9.e-]*\).*"result":"done".*/\1/p' | head -n 1
}
failed=0
measure() { # name, device options...
  name=$1
  shift
  corvale-gadget --status /tmp/record "$@" &
  device=$!
  if ! wait_for plugged; then
    echo "BENCH FAIL $name: no device"
    failed=1
    kill "$device"
    return
  fi
  sleep 1 # enumeration's own traffic over
  floor=$(corvale-usb-floor /dev/hidraw0 $pages | sed -n 's/^floor_us_per_page: //p')
  best=
  for run in 1 2 3; do
    seconds=$(write_seconds)
    [ -n "$seconds" ] || continue
    us=$(awk -v s="$seconds" -v p=$pages 'BEGIN { printf "%.1f", s * 1e6 / p }')
    if [ -z "$best" ] || awk -v a="$us" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$us; fi
  done
  kill "$device"
  wait_for unplugged
  if [ -z "$floor" ] || [ -z "$best" ]; then
    echo "BENCH FAIL $name: floor '$floor', corvale-flash '$best'"
    failed=1
    return
  fi
  echo "BENCH usb_floor_us_per_page_$name: $floor"
  echo "BENCH usb_flash_us_per_page_$name: $best"
  echo "BENCH usb_flash_vs_floor_$name: $(awk -v a="$best" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')"
}
flash_options=
measure at_once_every_event
flash_options=--quiet
measure at_once
measure 2ms --answer-after 2
measure erase_25ms_every_32 --answer-after 2 --erase 25/32
[ $failed -eq 0 ] && echo "BENCH DONE"
poweroff -f
