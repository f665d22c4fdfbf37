#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .deb against a real udev: a virtual machine on this machine's root
# (Debian's kernel in QEMU) runs udevd, plugs in a Corvale on a USB bus
# (corvale-gadget on dummy_hcd) and installs the package with dpkg; see
# deb-udev-guest.sh for the checks.
#
#   deb-udev-test.sh PACKAGE.deb CORVALE_DEVICE WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1") device=$(realpath "$2")
exec "$here/../support/vm/host-root-vm.sh" DEB-UDEV "$here/deb-udev-guest.sh" "$3" \
  CORVALE_DEB="$deb" CORVALE_DEVICE="$device" CORVALE_AS_INIT=1
