#!/bin/sh
# SPDX-License-Identifier: MIT
# The first process of the test virtual machine: loads the kernel's HID
# drivers, plays Corvale devices through uhid, runs corvale-flash against
# them and prints one line per check. The host reads the verdict from the
# last line, "E2E RESULT: PASS" or "E2E RESULT: FAIL".
export PATH=/bin
mkdir -p /proc /sys /dev /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The modules this kernel does not have built in, in the order they load.
while read -r module; do
  insmod "/modules/$module.ko"
done </modules/order

CHECK_TAG=E2E
# run-e2e.sh puts tests/support/vm/checks.sh there.
# shellcheck source-path=SCRIPTDIR source=../support/vm/checks.sh
. /checks.sh

# What the calibration loop takes on an idle build machine; every limit
# below is for such a machine, and is scaled by how slow this one is now.
IDLE_CS=33

nodes() { ls /sys/class/hidraw 2>/dev/null | wc -l; }
nodes_are() { [ "$(nodes)" -eq "$1" ]; }
device() { # status name, options...; waits for its hidraw node
  name=$1
  shift
  expected=$(($(nodes) + 1))
  rm -f "/tmp/$name" "/tmp/$name.image"
  corvale-uhid --status "/tmp/$name" "$@" &
  within 10 nodes_are $expected || {
    fail "plug in $name" "no hidraw node appeared in $(limit 10) s"
    return 1
  }
}
unplug_all() {
  killall corvale-uhid 2>/dev/null
  within 10 nodes_are 0 || fail "unplug" "hidraw nodes stayed"
}
# Runs corvale-flash, bounded so that a hang fails the check instead of the
# whole machine. Output in /tmp/out, exit code in $code.
flash() {
  timeout "$(limit 120)" corvale-flash "$@" >/tmp/out 2>/tmp/err
  code=$?
}
last() { tail -n "$1" /tmp/out; }
# How many times the device's record holds LINE (0 when it has none).
record_count() { # name, line
  record_n=$(grep -cx "$2" "/tmp/$1" 2>/dev/null)
  echo "${record_n:-0}"
}
record() { cat "/tmp/$1" 2>/dev/null || echo "(no record)"; }
has_record() { [ "$(record_count "$1" "$2")" -ge "${3:-1}" ]; }
# A device writes its status after the report reached it, which may be a
# moment after corvale-flash has exited: waits for LINE to be there COUNT
# times (default 1).
recorded() { within 5 has_record "$@"; }
# Each case starts with nothing plugged in (run_case, checks.sh).
end_case() { unplug_all; }

head -c 49152 /dev/urandom >/tmp/big.bin
head -c 33 /dev/urandom >/tmp/small.bin
head -c 320 /dev/urandom >/tmp/ten.bin
cp /tmp/small.bin /tmp/small.padded
head -c 31 /dev/zero >>/tmp/small.padded

echo "E2E START"

# A HID device that is not a Corvale comes first, then two Corvales.
two_corvales() {
  device mouse --vendor 0x046d --product 0xc077 || return 1
  device A --expect /tmp/big.bin --serial CORV-A || return 1
  device B --expect /tmp/small.bin --serial CORV-B || return 1
  printf '/dev/hidraw1\t0483:a046\tCORV-A\n/dev/hidraw2\t0483:a046\tCORV-B\n' >/tmp/want
  flash list
  listed_in_order() { [ "$code" -eq 0 ] && cmp -s /tmp/out /tmp/want; }
  require "list shows both Corvales in order, with their serial numbers" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" listed_in_order || return 1

  flash write /tmp/big.bin
  wrote_largest() {
    [ "$code" -eq 0 ] && [ "$(last 2 | head -n 1)" = "Page written: 1535/1536" ] &&
      last 1 | grep -q "^Firmware written: 49152 bytes in 1536 pages, "
  }
  require "largest image to the first Corvale" \
    --detail "exit $code: $(last 2) $(cat /tmp/err)" wrote_largest || return 1
  require "first Corvale rebuilt the image" \
    --detail "status: $(record A)" recorded A "end ok" || return 1
  check "second Corvale untouched" --detail "status: $(record B)" test ! -e /tmp/B

  flash --device /dev/hidraw2 enter-bootloader
  picked_by_device() {
    [ "$code" -eq 0 ] && recorded B enter-bootloader && ! has_record A enter-bootloader
  }
  require "--device picks the second Corvale" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" picked_by_device || return 1

  flash --serial CORV-B enter-bootloader
  picked_by_serial() {
    [ "$code" -eq 0 ] && recorded B enter-bootloader 2 && ! has_record A enter-bootloader
  }
  require "--serial picks the second Corvale" \
    --detail "exit $code: $(cat /tmp/out /tmp/err)" picked_by_serial || return 1

  flash --all write /tmp/small.bin
  wrote_both() {
    [ "$code" -eq 0 ] && grep -q "^\[/dev/hidraw1\] Firmware written: 33 bytes in 2 pages" /tmp/out &&
      grep -q "^\[/dev/hidraw2\] Firmware written: 33 bytes in 2 pages" /tmp/out
  }
  require "--all writes both" --detail "exit $code: $(cat /tmp/out /tmp/err)" wrote_both || return 1
  rebuilt_both() {
    # A expects the large image: its second end is a mismatch, its image the small one.
    recorded A "end mismatch" && cmp -s /tmp/A.image /tmp/small.padded && recorded B "end ok"
  }
  check "both rebuilt the small image" --detail "A: $(record A); B: $(record B)" rebuilt_both
}
run_case "two Corvales and a mouse" two_corvales

only_a_mouse() {
  device mouse --vendor 0x046d --product 0xc077 || return 1
  flash write /tmp/small.bin
  not_found() {
    [ "$code" -eq 69 ] && [ "$(head -n 1 /tmp/out)" = "Image: raw, 33 bytes, 2 pages." ] &&
      [ "$(tail -n +2 /tmp/out)" = "Corvale not found." ]
  }
  check "only another HID device: not found" --detail "exit $code: $(cat /tmp/out)" not_found
}
run_case "no Corvale" only_a_mouse

refused_page() {
  device refusing --refuse-page 5 || return 1
  flash write /tmp/ten.bin
  stopped_at_page_5() {
    [ "$code" -eq 76 ] && [ "$(last 2 | tr "\n" "|")" = "Page written: 4/10|Page write error: 5/10|" ] &&
      ! grep -qs end /tmp/refusing
  }
  check "refused page stops the transfer" --detail "exit $code: $(last 2)" stopped_at_page_5
}
run_case "a refused page" refused_page

# The device answers page K twice, the copy late (200 ms: after page K+1 has
# gone out, ahead of its answer), and refuses page K+1: the copy must not be
# taken as page K+1's answer, and no page may follow the refused one.
# Stopping at page K (the copy caught while its answer was weighed) is right
# too.
answered_twice() { # K
  twice=$1
  refused=$((twice + 1))
  device twice --twice-page "$twice" --copy-after 200 --refuse-page "$refused" || return 1
  flash write /tmp/ten.bin
  stopped_without_a_later_page() {
    [ "$code" -eq 76 ] && ! grep -qx "Page written: $refused/10" /tmp/out &&
      ! grep -qs "after a refused page" /tmp/twice &&
      ! grep -qs "^end" /tmp/twice
  }
  check "page $twice answered twice, page $refused refused" \
    --detail "exit $code: $(last 2 | tr "\n" "|") $(cat /tmp/err) record: $(record twice | tr "\n" "|")" \
    stopped_without_a_later_page
}
run_case "an answer sent twice, late, at the start" answered_twice 0
run_case "an answer sent twice, late, in the middle" answered_twice 4
run_case "an answer sent twice, late, before the last page" answered_twice 8

silent_device() {
  device silent --silent || return 1
  flash --timeout 1000 write /tmp/small.bin
  timed_out() {
    [ "$code" -eq 74 ] && [ "$(last 1)" = "Page write error: 0/2" ] && grep -q "did not answer in time" /tmp/err
  }
  check "silent device times out" --detail "exit $code: $(cat /tmp/out /tmp/err)" timed_out
}
run_case "a silent device" silent_device

vanishing_device() {
  device vanishing --vanish-after 100 || return 1
  flash write /tmp/big.bin
  stopped_when_gone() {
    [ "$code" -eq 74 ] && [ "$(last 2 | tr "\n" "|")" = "Page written: 100/1536|Page write error: 101/1536|" ] &&
      grep -q "device is gone" /tmp/err
  }
  check "device removed mid-transfer" \
    --detail "exit $code: $(last 2) $(cat /tmp/err)" stopped_when_gone
}
run_case "a device removed mid-transfer" vanishing_device

verdict
poweroff -f
