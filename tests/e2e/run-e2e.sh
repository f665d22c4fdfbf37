#!/usr/bin/env bash
# Boots Debian's own kernel in QEMU (software emulation) with an initramfs of
# busybox, the kernel's HID modules, corvale-flash and corvale-uhid, and lets
# tests/e2e/guest-init.sh run every check inside. The guest's verdict is the
# test's exit code.
#
#   run-e2e.sh CORVALE_FLASH CORVALE_UHID GUEST_INIT WORK_DIR
set -euo pipefail
flash=$1 uhid=$2 init=$3 work=$4

source "$(dirname "$0")/../support/vm/common.sh"
hid_modules=/lib/modules/$kernel_version/kernel/drivers/hid

rm -rf "$work"
root=$work/root
mkdir -p "$root/bin" "$root/modules"
cp /bin/busybox "$root/bin/busybox"
for tool in sh mount insmod ls wc sleep killall timeout tail head grep cmp cat printf rm cp tr poweroff mkdir; do
  ln -s busybox "$root/bin/$tool"
done
for module in hid hid-generic uhid; do
  if [ -e "$hid_modules/$module.ko" ]; then
    cp "$hid_modules/$module.ko" "$root/modules/"
  else
    xz -dc "$hid_modules/$module.ko.xz" >"$root/modules/$module.ko"
  fi
done
cp "$flash" "$root/bin/corvale-flash"
cp "$uhid" "$root/bin/corvale-uhid"
cp "$init" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

log=$work/console.log
timeout 600 qemu-system-x86_64 -m 512 -smp 1 -nographic -no-reboot \
  -kernel "/boot/vmlinuz-$kernel_version" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null >"$log" 2>&1 || true

guest_verdict "E2E" "$log"
