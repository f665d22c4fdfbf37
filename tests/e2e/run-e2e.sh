#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots Debian's own kernel in QEMU (software emulation) with an initramfs of
# busybox, the kernel's HID and USB modules, corvale-flash, corvale-gadget
# and corvale-uhid, and lets
# tests/e2e/guest-init.sh run every check inside. The guest's verdict is the
# test's exit code.
#
#   run-e2e.sh CORVALE_FLASH CORVALE_GADGET CORVALE_UHID GUEST_INIT WORK_DIR
set -euo pipefail
flash=$1 gadget=$2 uhid=$3 init=$4 work=$5

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../support/vm/common.sh
source "$here/../support/vm/common.sh"

rm -rf "$work"
build_initramfs "$work" "$init" \
  "sh mount insmod ls wc sleep killall timeout tail head grep cmp cat printf rm cp tr cut sort poweroff mkdir mv" \
  "hid hid-generic uhid $usb_gadget_modules" \
  bin/corvale-flash="$flash" bin/corvale-gadget="$gadget" bin/corvale-uhid="$uhid" checks.sh="$here/../support/vm/checks.sh" \
  cases.sh="$here/../support/vm/cases.sh"

log=$work/console.log
# Only a backstop for a guest that hangs: the guest bounds each step itself.
timeout "$(host_limit 600)" qemu-system-x86_64 -m 512 -smp 1 -nographic -no-reboot \
  -kernel "/boot/vmlinuz-$kernel_version" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null >"$log" 2>&1 || true

guest_verdict "E2E" "$log"
