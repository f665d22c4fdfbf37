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
