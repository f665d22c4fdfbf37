#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the web page in a real Chromium against real kernel HID devices:
# Debian's kernel boots in QEMU (software emulation) on the host's own root
# (tests/support/vm/host-root-vm.sh), where the host's Chromium and Node
# drive the page and Corvales on a USB bus (corvale-gadget on dummy_hcd)
# answer it through usbhid and hidraw.
#
#   run-web-e2e.sh SITE_DIR DEVICE FLASH WORK_DIR
#
# CORVALE_WEB_CASES (big,small,offered,refused,removed: a comma-separated list)
# runs only those cases; CORVALE_FLOOR (bench/usb's corvale-usb-floor) then
# measures the page against a bare loop over the same bus.
set -euo pipefail
site=$(realpath "$1") device=$(realpath "$2") flash=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
for tool in "$site/index.html" "$site/corvale-engine.wasm" "$device" "$flash"; do
  [ -e "$tool" ] || { echo "missing $tool (build the web and dev presets first)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
exec "$here/../support/vm/host-root-vm.sh" WEB-E2E "$here/guest-tests.sh" "$work" \
  CORVALE_SITE="$site" CORVALE_DEVICE="$device" CORVALE_FLASH="$flash" CORVALE_WEB_CASES="${CORVALE_WEB_CASES:-}" \
  CORVALE_FLOOR="${CORVALE_FLOOR:-}"
