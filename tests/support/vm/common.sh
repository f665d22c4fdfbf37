# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts that boot a virtual machine.

# kernel_version: the newest kernel of this machine that has both its image
# and its HID modules; stops with what to install when there is none.
kernel_version=""
for modules in /lib/modules/*/kernel/drivers/hid; do
  version=$(basename "$(dirname "$(dirname "$(dirname "$modules")")")")
  [ -r "/boot/vmlinuz-$version" ] && kernel_version=$version
done
if [ -z "$kernel_version" ]; then
  echo "no readable /boot/vmlinuz-* with HID modules: install linux-image-amd64" >&2
  exit 1
fi

# host_limit SECONDS: a limit on a whole virtual machine's run, SECONDS on
# an idle build machine, scaled by how much slower a fixed loop of this
# shell runs now than it does there (never less than SECONDS). The guest
# scales its own limits the same way (calibrate, checks.sh); this one only
# stops a machine that hangs.
host_limit() {
  local idle_us=250000 start took i=0
  start=${EPOCHREALTIME//[!0-9]/}
  while [ $i -lt 100000 ]; do i=$((i + 1)); done
  took=$((${EPOCHREALTIME//[!0-9]/} - start))
  [ "$took" -ge "$idle_us" ] || took=$idle_us
  echo "host calibration: a loop took $((took / 1000)) ms (idle: $((idle_us / 1000)) ms)" >&2
  echo $(($1 * took / idle_us))
}

# guest_verdict TAG CONSOLE_LOG: prints the guest's lines that start with
# TAG and exits 0 if the last word was "TAG RESULT: PASS"; otherwise shows
# the end of the console too and exits 1.
guest_verdict() {
  grep -a "^$1 " "$2" | tr -d '\r' || true
  if grep -aq "^$1 RESULT: PASS" "$2"; then
    exit 0
  fi
  echo "--- guest console (last lines) ---" >&2
  tail -n 40 "$2" >&2
  exit 1
}

# The modules of a USB bus inside the guest: a gadget's side (configfs,
# libcomposite, usb_f_hid), dummy_hcd joining it to a host's side, and
# usbhid there. dummy_hcd gives one device controller per board (32 at
# most); usb_f_hid makes four HID functions at most, so four boards at once
# is what a USB bus in a guest holds (more at once: corvale-uhid).
usb_gadget_modules="usb-common usbcore udc-core configfs libcomposite usb_f_hid dummy_hcd:num=4 usbhid"

# build_initramfs WORK_DIR INIT "TOOLS" "MODULES" [PATH=FILE...]: writes
# WORK_DIR/initramfs.gz (from WORK_DIR/root, made anew) for a guest that
# starts as INIT (/init) with busybox and its TOOLS as commands in /bin. Of
# MODULES, in the order they load (each after those it needs), the ones this
# kernel does not have built in are put in /modules, decompressed, and
# named in /modules/order for the init to load, each on a line with its
# parameters (a module given as NAME:P=V,Q=W loads with P=V Q=W); INIT
# starts with `. /boot.sh` (guest-boot.sh), which loads them. Each
# PATH=FILE puts a copy of FILE at PATH in the root.
build_initramfs() {
  local work=$1 init=$2 tools=$3 modules=$4 root=$1/root tool module file path
  shift 4
  rm -rf "$root" "$work/initramfs.gz"
  mkdir -p "$root/bin" "$root/modules"
  cp /bin/busybox "$root/bin/busybox"
  for tool in $tools; do
    ln -s busybox "$root/bin/$tool"
  done
  : >"$root/modules/order"
  local parameters
  for module in $modules; do
    parameters=
    case $module in
    *:*) parameters=${module#*:} module=${module%%:*} ;;
    esac
    file=$(find "/lib/modules/$kernel_version/kernel" -name "$module.ko" -o -name "$module.ko.xz" | head -n 1)
    [ -n "$file" ] || continue # built into this kernel
    case $file in
    *.xz) xz -dc "$file" >"$root/modules/$module.ko" ;;
    *) cp "$file" "$root/modules/$module.ko" ;;
    esac
    echo "$module ${parameters//,/ }" >>"$root/modules/order"
  done
  cp "$init" "$root/init"
  chmod +x "$root/init"
  cp "$(dirname "${BASH_SOURCE[0]}")/guest-boot.sh" "$root/boot.sh"
  for file in "$@"; do
    path=$root/${file%%=*}
    mkdir -p "$(dirname "$path")"
    cp "${file#*=}" "$path"
  done
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"
}
