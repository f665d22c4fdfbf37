#!/bin/sh
# SPDX-License-Identifier: MIT
# The first process of bench/usb's virtual machine: a Corvale on a USB bus
# (corvale-gadget on dummy_hcd, met by usbhid), answering at once, after
# 2 ms, and while erasing flash; for each, the bare floor over the bus and
# corvale-flash's write of the largest image. Prints "BENCH name: value"
# lines and "BENCH DONE".
# shellcheck source-path=SCRIPTDIR source=../tests/support/vm/guest-boot.sh
. /boot.sh

tag=BENCH tool=flash device_program=corvale-gadget floor_program=corvale-usb-floor
# The write's own seconds, from its JSON end (without the pages' events,
# which a script reading the end alone would not ask for either).
write_seconds() {
  # shellcheck disable=SC2086 # no options, or one
  corvale-flash --json $flash_options write /tmp/big.bin 2>/dev/null | grep '"event":"end"' |
    sed -n 's/.*"result":"done".*"seconds":\([0-9.e-]*\).*/\1/p; s/.*"seconds":\([0-9.e-]*\).*"result":"done".*/\1/p' | head -n 1
}
tool_sees_it() { true; } # the node is the device
tool_lets_it_go() { true; }
# bench/usb puts bench/usb-measure.sh there.
# shellcheck source-path=SCRIPTDIR source=usb-measure.sh
. /usb-measure.sh
flash_options=
measure at_once_every_event
flash_options=--quiet
measure at_once
measure 2ms --answer-after 2
measure erase_25ms_every_32 --answer-after 2 --erase 25/32
measured && echo "BENCH DONE"
poweroff -f
