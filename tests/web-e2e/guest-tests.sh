#!/bin/bash
# SPDX-License-Identifier: MIT
# Prepares the virtual machine (see tests/support/vm/) for the web page
# against real kernel HID devices, then runs its cases (guest-cases.mjs):
# udevd, through which Chromium finds hidraw devices and hears of new ones;
# the loopback network, on which the page is served; and the managed policy
# that lets the page's origin use a Corvale without the chooser, which only
# a person can click.
set -u

echo "WEB-E2E START"
/lib/systemd/systemd-udevd --daemon
ip link set lo up
mkdir -p /etc/chromium/policies/managed
cat >/etc/chromium/policies/managed/webhid.json <<'POLICY'
{"WebHidAllowDevicesForUrls": [{"devices": [{"vendor_id": 1155, "product_id": 41030}],
  "urls": ["http://127.0.0.1:8000"]}]}
POLICY

files=/tmp/web-files
mkdir -p "$files"
head -c 49152 /dev/urandom >"$files/big.bin"
head -c 33 /dev/urandom >"$files/small.bin"
head -c 320 /dev/urandom >"$files/ten.bin"
head -c 4096 /dev/urandom >"$files/mid.bin"
# As a toolchain writes it: at the flash's address, 16 bytes a record (an
# image of 128 pages: the largest one is written raw, and the format's path
# is the same for every size).
srec_cat "$files/mid.bin" -binary -offset 0x08000000 -o "$files/mid.hex" -intel -obs=16

# The site as a vendor publishes it: the built page and a firmware it offers.
site=/tmp/vendor-site
rm -rf "$site"
node "$(dirname "$0")/../../web/make-site.mjs" "$CORVALE_SITE" "$site" mid 1.0.0 "$files/mid.hex" >/dev/null ||
  echo "WEB-E2E FAIL make the vendor's site"

CORVALE_SITE=$site CORVALE_CHECKS="$(dirname "$0")/../support/vm/checks.sh" node "$(dirname "$0")/guest-cases.mjs" ||
  echo "WEB-E2E RESULT: FAIL (the cases ended before their verdict)"
