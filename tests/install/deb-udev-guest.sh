#!/bin/bash
# Inside the virtual machine (tests/support/vm/), on the host's root with its
# own udev running: a Corvale is plugged in (uhid), then the .deb installed
# with dpkg; udev must give the device's hidraw node the "uaccess" tag at
# once, without a replug (the tag that has logind grant the user at the seat
# access), and take it away again when the package is purged. Another HID
# device must never get it.
#
# Runs as the machine's first process: in a chroot, udevadm would not talk
# to udev.
set -u
failures=0
check() { # name, condition, what went wrong
  if eval "$2"; then echo "DEB-UDEV PASS $1"; else echo "DEB-UDEV FAIL $1: $3"; failures=$((failures + 1)); fi
}

# This machine's own copy of the package or the rule is not what is tested.
dpkg --no-triggers --purge corvale-tools >/dev/null 2>&1
rm -f /etc/udev/rules.d/70-corvale.rules /usr/lib/udev/rules.d/70-corvale.rules
/lib/systemd/systemd-udevd --daemon

# Under emulation every process costs; these read sysfs and udev's database
# with the shell's own builtins.
node_of() { # the hidraw node of the uhid device with this serial
  local dir line
  for dir in /sys/class/hidraw/*; do
    while read -r line; do
      [ "$line" = "HID_UNIQ=$1" ] && { echo "/dev/${dir##*/}"; return 0; }
    done <"$dir/device/uevent"
  done 2>/dev/null
  return 1
}
tags() { # the node's current tags, from udev's database
  local number lines
  read -r number <"/sys/class/hidraw/${1##*/}/dev" || return
  [ -r "/run/udev/data/c$number" ] || return
  mapfile -t lines <"/run/udev/data/c$number"
  printf '%s\n' "${lines[@]}" | sed -n 's/^Q://p' | tr '\n' ' '
}
# The triggered events are handled by udev in its own time: wait for the
# tags to say so.
tagged_within() { # node, yes|no
  for _ in $(seq 200); do
    case " $(tags "$1")" in
    *" uaccess "*) [ "$2" = yes ] && return 0 ;;
    *) [ "$2" = no ] && return 0 ;;
    esac
    sleep 0.1
  done
  return 1
}

"$CORVALE_UHID" --status /tmp/corvale --serial DEBTEST1 &
devices=($!)
"$CORVALE_UHID" --status /tmp/other --serial DEBTEST2 --vendor 0x046d --product 0xc077 &
devices+=($!)
for _ in $(seq 100); do node_of DEBTEST1 >/dev/null && node_of DEBTEST2 >/dev/null && break; sleep 0.1; done
corvale=$(node_of DEBTEST1) other=$(node_of DEBTEST2)
check "a Corvale and another HID device are plugged in" '[ -n "$corvale" ] && [ -n "$other" ]' \
  "no hidraw nodes"
# Let udev finish the devices' own events first.
udevadm settle --timeout=30
for _ in $(seq 200); do [ -e "/run/udev/data/c$(cat "/sys/class/hidraw/${corvale##*/}/dev")" ] && break; sleep 0.1; done
check "without the package, the Corvale has no uaccess tag" 'tagged_within "$corvale" no' \
  "tags: $(tags "$corvale")"

# Triggers (the manual and icon caches, slow under emulation) are the
# chroot test's business.
dpkg --no-triggers -i "$CORVALE_DEB" >/tmp/dpkg-install.log 2>&1
installed=$?
udevadm settle --timeout=30
check "dpkg installs the package" '[ $installed -eq 0 ]' "$(tail -n 5 /tmp/dpkg-install.log)"
check "installing tags the plugged-in Corvale for the seat's user, without a replug" \
  'tagged_within "$corvale" yes' "tags: $(tags "$corvale")"
check "the other HID device stays untagged" 'tagged_within "$other" no' "tags: $(tags "$other")"

dpkg --no-triggers --purge corvale-tools >/tmp/dpkg-purge.log 2>&1
udevadm settle --timeout=30
check "purging removes the rule" '[ ! -e /usr/lib/udev/rules.d/70-corvale.rules ]' "the rule is still there"
check "purging takes the tag away from the plugged-in Corvale" 'tagged_within "$corvale" no' \
  "tags: $(tags "$corvale")"

kill "${devices[@]}" 2>/dev/null
if [ $failures -eq 0 ]; then echo "DEB-UDEV RESULT: PASS"; else echo "DEB-UDEV RESULT: FAIL ($failures)"; fi
# The machine's first process: power off rather than end (which panics).
echo o >/proc/sysrq-trigger
