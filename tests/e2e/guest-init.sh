#!/bin/sh
# SPDX-License-Identifier: MIT
# The first process of the test virtual machine: loads the kernel's HID
# and USB drivers, plays Corvale devices as USB gadgets on dummy_hcd (and
# once through uhid), runs corvale-flash against them (the cases both guests run, tests/support/vm/cases.sh) and prints one
# line per check. The host reads the verdict from the
# last line, "E2E RESULT: PASS" or "E2E RESULT: FAIL".
# shellcheck source-path=SCRIPTDIR source=../support/vm/guest-boot.sh
. /boot.sh

CHECK_TAG=E2E
# run-e2e.sh puts tests/support/vm/checks.sh there.
# shellcheck source-path=SCRIPTDIR source=../support/vm/checks.sh
. /checks.sh

# What the calibration loop takes on an idle build machine; every limit
# below is for such a machine, and is scaled by how slow this one is now.
IDLE_CS=33

nodes() { ls /sys/class/hidraw 2>/dev/null | wc -l; }
nodes_are() { [ "$(nodes)" -eq "$1" ]; }
device() { # name, options...; waits for its hidraw node
  name=$1
  shift
  expected=$(($(nodes) + 1))
  rm -f "/tmp/$name" "/tmp/$name.image"
  "$device_program" --status "/tmp/$name" "$@" &
  within 10 nodes_are $expected || {
    fail "plug in $name" "no hidraw node appeared in $(limit 10) s"
    return 1
  }
}
# A gadget takes its configfs folder (its claim on a controller and one of
# usb_f_hid's four functions) away after its node has gone.
no_gadgets() { [ -z "$(ls /sys/kernel/config/usb_gadget 2>/dev/null)" ]; }
unplug_all() {
  killall corvale-gadget corvale-uhid 2>/dev/null
  within 10 nodes_are 0 || fail "unplug" "hidraw nodes stayed"
  within 10 no_gadgets || fail "unplug" "gadgets stayed: $(ls /sys/kernel/config/usb_gadget)"
}
flash() {
  timeout "$(limit 120)" corvale-flash "$@" >/tmp/out 2>/tmp/err
  code=$?
}
flash_write() { flash "$@"; }
run_flash() { exec corvale-flash "$@"; }
device_program=corvale-gadget
file_arg() { echo "$1"; }
# hidraw numbers follow the order the devices came in: the mouse is 0.
paths_are_the_systems() {
  [ "$(cut -f 1,3 /tmp/out | one_line)" = "$(printf '/dev/hidraw1\tCORV-A|/dev/hidraw2\tCORV-B|')" ]
}

# run-e2e.sh puts tests/support/vm/cases.sh there.
# shellcheck source-path=SCRIPTDIR source=../support/vm/cases.sh
. /cases.sh
make_images

echo "E2E START"
run_shared_cases
# The same device through uhid, which serves where more than four boards
# are at once (usb_f_hid makes four at most): the kernel's HID core without
# USB in the path.
uhid_written() {
  device uhid --expect /tmp/ten.bin --serial UHID-1 || return 1
  flash write /tmp/ten.bin
  require "over uhid: written" --detail "exit $code: $(cat /tmp/out /tmp/err)" [ "$code" -eq 0 ] || return 1
  check "over uhid: the device got it byte for byte" --detail "$(record uhid)" recorded uhid "end ok"
}
device_program=corvale-uhid
run_case "the same device through uhid" uhid_written
device_program=corvale-gadget
# The line as its operator stops it: here alone, where a stop costs seconds.
run_case "a station stopped by one Ctrl-C" station_stopped done 130 INT
run_case "a station stopped by two Ctrl-C" station_stopped interrupted 130 INT INT
run_case "a station stopped by three Ctrl-C" station_stopped interrupted 130 INT INT INT
run_case "a station stopped by three SIGTERM" station_stopped interrupted 143 TERM TERM TERM
run_case "a station killed" station_stopped interrupted 137 KILL

verdict
poweroff -f
