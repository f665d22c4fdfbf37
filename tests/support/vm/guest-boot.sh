# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# The start every guest's first process makes (build_initramfs puts this
# file at /boot.sh): the kernel's file systems, the modules this kernel
# does not have built in in the order the host wrote them (each with its
# parameters), and configfs, where a guest makes its USB gadgets.
export PATH=/bin
mkdir -p /proc /sys /dev /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# shellcheck disable=SC2086 # the parameters are one a word
while read -r module parameters; do
  insmod "/modules/$module.ko" $parameters
done </modules/order
[ -d /sys/kernel/config ] && mount -t configfs configfs /sys/kernel/config
