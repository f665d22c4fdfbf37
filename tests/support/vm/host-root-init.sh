#!/bin/sh
# SPDX-License-Identifier: MIT
# The first process of a virtual machine that runs on the host's own root:
# loads the drivers for the shared root (9p over virtio), for HID and for a
# USB bus of gadgets (dummy_hcd), puts a
# writable overlay over the host's root, and runs the guest script inside
# it, as root, where the host's own programs (Wine, Xvfb, udev, dpkg) are at
# hand. The host passes CORVALE_* settings on the kernel command line; they
# arrive here as variables and are handed on.
# shellcheck source-path=SCRIPTDIR source=guest-boot.sh
. /boot.sh
mkdir -p /host /upper /merged

mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro host /host ||
  { echo "$CORVALE_TAG RESULT: FAIL (no host root)"; poweroff -f; }
mount -t tmpfs -o size=2g tmpfs /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/upper/data,workdir=/upper/work /merged
mount -t proc proc /merged/proc
mount -t sysfs sysfs /merged/sys
# Where a guest makes its USB gadgets (corvale-gadget).
mount -t configfs configfs /merged/sys/kernel/config
mount -t devtmpfs devtmpfs /merged/dev
mkdir -p /merged/dev/pts /merged/dev/shm
mount -t devpts devpts /merged/dev/pts
mount -t tmpfs tmpfs /merged/dev/shm
# The host's /run (udev's control socket among it) is not the guest's; its
# /tmp stays visible, for a build that lives there.
mount -t tmpfs tmpfs /merged/run

# shellcheck disable=SC2046 # one NAME=VALUE a word; the host's paths have no spaces
set -- /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
  LANG=C.UTF-8 $(env | grep '^CORVALE_') /bin/bash "$CORVALE_GUEST_SCRIPT"
if [ -n "${CORVALE_AS_INIT:-}" ]; then
  # The guest script becomes the machine's first process on the overlay, for
  # tools that refuse to work from a chroot (udevadm control and trigger);
  # when it ends, the kernel stops the machine.
  exec switch_root /merged "$@"
fi
chroot /merged "$@" 2>&1
poweroff -f
