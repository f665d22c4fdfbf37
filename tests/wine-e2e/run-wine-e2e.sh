#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the Windows programs against real kernel HID devices: Debian's kernel
# boots in QEMU (software emulation) on the host's own root
# (tests/support/vm/host-root-vm.sh), and the host's Wine inside presents
# Corvales on a USB bus (corvale-gadget on dummy_hcd) to corvale-flash.exe and corvale-bootloader.exe through its
# HID bus driver. One guest boot for all cases (guest-tests.sh); the Wine
# prefix is made here, once.
#
#   run-wine-e2e.sh FLASH_EXE WINDOW_EXE PROBE_EXE DEVICE WORK_DIR
set -euo pipefail
flash=$(realpath "$1") window=$(realpath "$2") probe=$(realpath "$3") device=$(realpath "$4")
work=$(realpath -m "$5")
here=$(cd "$(dirname "$0")" && pwd)
for tool in "$flash" "$window" "$probe" "$device"; do
  [ -x "$tool" ] || [ -f "$tool" ] || { echo "missing $tool (build the dev preset too)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"

# The prefix, made on the host (faster than under emulation). Wine 8 starts
# its udev bus only when SDL is off.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init </dev/null >"$work/wineboot.log" 2>&1
/usr/lib/wine/wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
  /v "Enable SDL" /t REG_DWORD /d 0 /f </dev/null >>"$work/wineboot.log" 2>&1
/usr/lib/wine/wineserver -k || true
/usr/lib/wine/wineserver -w || true

exec "$here/../support/vm/host-root-vm.sh" WINE-E2E "$here/guest-tests.sh" "$work" \
  CORVALE_FLASH="$flash" CORVALE_WINDOW="$window" CORVALE_PROBE="$probe" CORVALE_DEVICE="$device" \
  CORVALE_PREFIX="$WINEPREFIX"
