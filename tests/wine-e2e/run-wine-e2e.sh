#!/usr/bin/env bash
# Runs the Windows programs against real kernel HID devices: Debian's kernel
# boots in QEMU (software emulation) with the host's root shared read-only,
# and the host's Wine inside presents uhid Corvales to corvale-flash.exe and
# corvale-bootloader.exe through its HID bus driver. One guest boot for all
# cases (tests/wine-e2e/guest-tests.sh); the Wine prefix is made here, once.
#
#   run-wine-e2e.sh FLASH_EXE WINDOW_EXE PROBE_EXE UHID WORK_DIR
set -euo pipefail
# The guest sees the host's root at the same places (writable there, its
# changes kept in the guest's memory).
flash=$(realpath "$1") window=$(realpath "$2") probe=$(realpath "$3") uhid=$(realpath "$4")
work=$(realpath -m "$5")
here=$(cd "$(dirname "$0")" && pwd)
for tool in "$flash" "$window" "$probe" "$uhid"; do
  [ -x "$tool" ] || [ -f "$tool" ] || { echo "missing $tool (build the dev preset too)" >&2; exit 1; }
done

kernel_version=""
for modules in /lib/modules/*/kernel/drivers/hid; do
  version=$(basename "$(dirname "$(dirname "$(dirname "$modules")")")")
  [ -r "/boot/vmlinuz-$version" ] && kernel_version=$version
done
[ -n "$kernel_version" ] || { echo "no /boot/vmlinuz-* with HID modules" >&2; exit 1; }

rm -rf "$work"
root=$work/root
mkdir -p "$root/bin" "$root/modules"
cp /bin/busybox "$root/bin/busybox"
for tool in sh mount insmod mkdir chroot poweroff; do
  ln -s busybox "$root/bin/$tool"
done
for module in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci \
  netfs fscache 9pnet 9pnet_virtio 9p overlay hid hid-generic uhid; do
  file=$(find "/lib/modules/$kernel_version/kernel" -name "$module.ko" -o -name "$module.ko.xz" | head -n 1)
  [ -n "$file" ] || continue # built into this kernel
  case $file in
  *.xz) xz -dc "$file" >"$root/modules/$module.ko" ;;
  *) cp "$file" "$root/modules/$module.ko" ;;
  esac
done
cp "$here/guest-init.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# The prefix, made on the host (faster than under emulation). Wine 8 starts
# its udev bus only when SDL is off.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init </dev/null >"$work/wineboot.log" 2>&1
/usr/lib/wine/wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
  /v "Enable SDL" /t REG_DWORD /d 0 /f </dev/null >>"$work/wineboot.log" 2>&1
/usr/lib/wine/wineserver -k || true
/usr/lib/wine/wineserver -w || true

log=$work/console.log
# -cpu max alone crashes every Wine process under this QEMU's emulation;
# multidevs=remap keeps inodes of the host's several file systems apart.
timeout 1500 qemu-system-x86_64 -accel tcg,thread=multi -cpu max,-smap -smp 2 -m 3072 \
  -nographic -no-reboot -kernel "/boot/vmlinuz-$kernel_version" -initrd "$work/initramfs.gz" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init corvale_script=${CORVALE_GUEST_SCRIPT:-$here/guest-tests.sh} corvale_flash=$flash corvale_window=$window corvale_probe=$probe corvale_uhid=$uhid corvale_prefix=$WINEPREFIX" \
  </dev/null >"$log" 2>&1 || true

grep -a "^WINE-E2E " "$log" | tr -d '\r' || true
if grep -aq "^WINE-E2E RESULT: PASS" "$log"; then
  exit 0
fi
echo "--- guest console (last lines) ---" >&2
tail -n 40 "$log" >&2
exit 1
