# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# bench/usb's one measure, sourced by each of its guests (POSIX sh with
# busybox's `local`: the kernel guest has nothing else). The guest defines:
#   tag              its lines' first word ("BENCH", "USB-WINE")
#   tool             the figures' word for the tool ("flash", "wine")
#   device_program   the gadget Corvale (corvale-gadget)
#   floor_program    the bare loop (corvale-usb-floor)
#   write_seconds    prints the tool's own seconds for a write of
#                    /tmp/big.bin, nothing when it failed
#   tool_sees_it     whether the tool lists the device plugged in
#   tool_lets_it_go  whether the tool lists it no more
# then calls `measure NAME DEVICE_OPTIONS...` for each kind of device and
# `measured` for the verdict.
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
measure_failed=0
# NAME, device options...: the floor once, the tool's best of three writes,
# and their ratio.
measure() {
  local name=$1 device floor best="" seconds us
  shift
  "$device_program" --status /tmp/record "$@" &
  device=$!
  if ! wait_for plugged || ! wait_for tool_sees_it; then
    echo "$tag FAIL $name: no device"
    measure_failed=1
    kill "$device"
    wait_for unplugged
    return
  fi
  sleep 1 # enumeration's own traffic over
  floor=$("$floor_program" "/dev/$(node)" $pages | sed -n 's/^floor_us_per_page: //p')
  for _ in 1 2 3; do
    seconds=$(write_seconds)
    [ -n "$seconds" ] || continue
    us=$(awk -v s="$seconds" -v p=$pages 'BEGIN { printf "%.1f", s * 1e6 / p }')
    if [ -z "$best" ] || awk -v a="$us" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$us; fi
  done
  kill "$device"
  wait_for unplugged
  # A tool may let a device go in its own time (Wine's bus driver): the
  # next measure must not find this one.
  wait_for tool_lets_it_go
  if [ -z "$floor" ] || [ -z "$best" ]; then
    echo "$tag FAIL $name: floor '$floor', $tool '$best'"
    measure_failed=1
    return
  fi
  echo "$tag usb_floor_us_per_page_$name: $floor"
  echo "$tag usb_${tool}_us_per_page_$name: $best"
  echo "$tag usb_${tool}_vs_floor_$name: $(awk -v a="$best" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')"
}
measured() { [ "$measure_failed" -eq 0 ]; }
