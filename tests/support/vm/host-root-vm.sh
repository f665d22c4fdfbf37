#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots Debian's kernel in QEMU (software emulation) with the host's root
# shared read-only under a writable overlay kept in the guest's memory, and
# runs GUEST_SCRIPT there as root (see host-root-init.sh). The guest's lines
# that start with TAG are printed; "TAG RESULT: PASS" is the verdict, and
# the exit code.
#
#   host-root-vm.sh TAG GUEST_SCRIPT WORK_DIR [CORVALE_NAME=VALUE...]
#
# Each CORVALE_NAME=VALUE reaches the guest script as a variable; the guest
# sees the host's files at the same paths, so VALUE may be a host path
# (without spaces). CORVALE_AS_INIT=1 runs the script as the machine's first
# process instead of in a chroot.
set -euo pipefail
tag=$1 script=$(realpath "$2") work=$(realpath -m "$3")
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$here/common.sh"

build_initramfs "$work" "$here/host-root-init.sh" \
  "sh mount insmod mkdir chroot switch_root poweroff env grep" \
  "virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
   netfs fscache 9pnet 9pnet_virtio 9p overlay hid hid-generic uhid $usb_gadget_modules"

log=$work/console.log
# -cpu max alone crashes every Wine process under this QEMU's emulation;
# multidevs=remap keeps inodes of the host's several file systems apart.
# The backstop for a guest that hangs; the guest bounds each step itself.
timeout "$(host_limit 1500)" qemu-system-x86_64 -accel tcg,thread=multi -cpu max,-smap -smp 2 -m 3072 \
  -nographic -no-reboot -kernel "/boot/vmlinuz-$kernel_version" -initrd "$work/initramfs.gz" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init CORVALE_TAG=$tag CORVALE_GUEST_SCRIPT=$script $*" \
  </dev/null >"$log" 2>&1 || true

guest_verdict "$tag" "$log"
