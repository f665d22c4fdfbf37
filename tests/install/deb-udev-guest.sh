#!/bin/bash
# SPDX-License-Identifier: MIT
# Inside the virtual machine (tests/support/vm/), on the host's root with its
# own udev running: a Corvale is plugged in (a USB device on dummy_hcd's
# bus, met by usbhid), then the .deb installed
# with dpkg; udev must give the device's hidraw node the "uaccess" tag at
# once, without a replug (the tag that has logind grant the user at the seat
# access) and the plugdev group's read and write access (a station's service
# user), and take the tag away again when the package is purged. Another HID
# device must never get them.
#
# Runs as the machine's first process: in a chroot, udevadm would not talk
# to udev.
set -u
CHECK_TAG=DEB-UDEV
# shellcheck source-path=SCRIPTDIR source=../support/vm/checks.sh
source "$(dirname "$0")/../support/vm/checks.sh"

# This machine's own copy of the package or the rule is not what is tested.
dpkg --no-triggers --purge corvale-tools >/dev/null 2>&1
rm -f /etc/udev/rules.d/70-corvale.rules /usr/lib/udev/rules.d/70-corvale.rules
/lib/systemd/systemd-udevd --daemon
# What the calibration loop takes on an idle build machine; the limits below
# are for such a machine, and are scaled by how slow this one is now.
calibrate 80

# Under emulation every process costs; these read sysfs and udev's database
# with the shell's own builtins.
node_of() { # the hidraw node of the device with this serial
  local dir line
  for dir in /sys/class/hidraw/*; do
    while read -r line; do
      [ "$line" = "HID_UNIQ=$1" ] && { echo "/dev/${dir##*/}"; return 0; }
    done <"$dir/device/uevent"
  done 2>/dev/null
  return 1
}
tags() { # the node's current tags, from udev's database
  local number lines
  read -r number <"/sys/class/hidraw/${1##*/}/dev" || return
  [ -r "/run/udev/data/c$number" ] || return
  mapfile -t lines <"/run/udev/data/c$number"
  printf '%s\n' "${lines[@]}" | sed -n 's/^Q://p' | tr '\n' ' '
}
tagged() { # node, yes|no
  case " $(tags "$1")" in
  *" uaccess "*) [ "$2" = yes ] ;;
  *) [ "$2" = no ] ;;
  esac
}
# The triggered events are handled by udev in its own time: wait for the
# tags to say so.
tagged_within() { within 20 tagged "$@"; }
settle() { udevadm settle --timeout="$(limit 30)"; }

"$CORVALE_DEVICE" --status /tmp/corvale --serial DEBTEST1 &
devices=($!)
"$CORVALE_DEVICE" --status /tmp/other --serial DEBTEST2 --vendor 0x046d --product 0xc077 &
devices+=($!)
both_nodes() { node_of DEBTEST1 >/dev/null && node_of DEBTEST2 >/dev/null; }
within 10 both_nodes
corvale=$(node_of DEBTEST1) other=$(node_of DEBTEST2)
# The verdict, then power off: the machine's first process must not end
# (the kernel would panic).
finish() {
  kill "${devices[@]}" 2>/dev/null
  verdict
  echo o >/proc/sysrq-trigger
  sleep 60
}
both_plugged_in() { [ -n "$corvale" ] && [ -n "$other" ]; }
require "a Corvale and another HID device are plugged in" \
  --detail "no hidraw nodes after $(limit 10) s" both_plugged_in || finish
# Let udev finish the devices' own events first.
settle
in_udev_database() { [ -e "/run/udev/data/c$(cat "/sys/class/hidraw/${1##*/}/dev")" ]; }
within 20 in_udev_database "$corvale"
on_usb() { grep -qs "^HID_PHYS=usb-dummy_hcd" "/sys/class/hidraw/${corvale##*/}/device/uevent"; }
check "the Corvale is a USB device" --detail "$(cat "/sys/class/hidraw/${corvale##*/}/device/uevent")" on_usb
check "without the package, the Corvale has no uaccess tag" \
  --detail "tags: $(tags "$corvale")" tagged_within "$corvale" no

# Triggers (the manual and icon caches, slow under emulation) are the
# chroot test's business.
dpkg --no-triggers -i "$CORVALE_DEB" >/tmp/dpkg-install.log 2>&1
installed=$?
settle
require "dpkg installs the package" --detail "$(tail -n 5 /tmp/dpkg-install.log)" \
  test "$installed" -eq 0 || finish
check "installing tags the plugged-in Corvale for the seat's user, without a replug" \
  --detail "tags: $(tags "$corvale")" tagged_within "$corvale" yes
check "the other HID device stays untagged" --detail "tags: $(tags "$other")" tagged_within "$other" no
# A station's service user has no seat: the plugdev group opens the node.
group_access() { [ "$(stat -c '%G %a' "$1")" = "plugdev 660" ]; }
check "installing lets the plugdev group read and write the Corvale" \
  --detail "$(stat -c '%G %a' "$corvale")" within 20 group_access "$corvale"
check "the other HID device keeps its access" --detail "$(stat -c '%G %a' "$other")" \
  test "$(stat -c '%G' "$other")" != plugdev

dpkg --no-triggers --purge corvale-tools >/tmp/dpkg-purge.log 2>&1
settle
check "purging removes the rule" --detail "the rule is still there" \
  test ! -e /usr/lib/udev/rules.d/70-corvale.rules
check "purging takes the tag away from the plugged-in Corvale" \
  --detail "tags: $(tags "$corvale")" tagged_within "$corvale" no

finish
