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

tag=USB-WINE tool=wine device_program=$CORVALE_DEVICE floor_program=$CORVALE_FLOOR
write_seconds() {
  "$wine" "$CORVALE_FLASH" --json --quiet write 'Z:\tmp\big.bin' 2>/dev/null | tr -d '\r' |
    grep '"event":"end"' | grep '"result":"done"' | sed -n 's/.*"seconds":\([0-9.e-]*\).*/\1/p'
}
tool_sees_it() { "$wine" "$CORVALE_FLASH" list 2>/dev/null | grep -q .; }
tool_lets_it_go() { ! tool_sees_it; }
# shellcheck source-path=SCRIPTDIR source=usb-measure.sh
source "$(dirname "$0")/usb-measure.sh"
measure at_once
measure 2ms --answer-after 2
measure erase_25ms_every_32 --answer-after 2 --erase 25/32
if measured; then echo "USB-WINE RESULT: PASS"; else echo "USB-WINE RESULT: FAIL"; fi
