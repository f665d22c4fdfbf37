#!/bin/sh
# The first process of the virtual machine for the Windows programs: loads
# the drivers for the host's shared root (9p over virtio) and for HID, puts a
# writable overlay over the host's root, and runs the checks inside it, where
# the host's own Wine, Xvfb and udev are at hand. The host passes its
# settings on the kernel command line (they arrive here as variables).
export PATH=/bin
mkdir -p /proc /sys /dev /host /upper /merged
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci \
  netfs fscache 9pnet 9pnet_virtio 9p overlay hid hid-generic uhid; do
  [ -e "/modules/$module.ko" ] && insmod "/modules/$module.ko"
done

mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro host /host ||
  { echo "WINE-E2E RESULT: FAIL (no host root)"; poweroff -f; }
mount -t tmpfs -o size=2g tmpfs /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/upper/data,workdir=/upper/work /merged
mount -t proc proc /merged/proc
mount -t sysfs sysfs /merged/sys
mount -t devtmpfs devtmpfs /merged/dev
mkdir -p /merged/dev/pts /merged/dev/shm
mount -t devpts devpts /merged/dev/pts
mount -t tmpfs tmpfs /merged/dev/shm
# The host's /run (udev's control socket among it) is not the guest's; its
# /tmp stays visible, for a build that lives there.
mount -t tmpfs tmpfs /merged/run

chroot /merged /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
  LANG=C.UTF-8 CORVALE_FLASH="$corvale_flash" CORVALE_WINDOW="$corvale_window" \
  CORVALE_UHID="$corvale_uhid" CORVALE_PROBE="$corvale_probe" WINEPREFIX="$corvale_prefix" \
  /bin/bash "$corvale_script" 2>&1
poweroff -f
