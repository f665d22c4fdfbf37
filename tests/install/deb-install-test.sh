#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the .deb into a fresh Debian 12 root, made here by mmdebstrap
# from this machine's apt sources, as a user would (apt resolves the
# dependencies the package declares); runs the installed programs as an
# unprivileged user; checks the rule, the desktop entry, the icons, the
# manuals and the completion; then purges the package and checks that
# nothing of it is left. Needs root (chroot) and the Debian archive.
#
#   deb-install-test.sh PACKAGE.deb WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$here/lib.sh"
CHECK_TAG=DEB-INSTALL
deb=$(realpath "$1")
work=$2
root=$work/root
version=$(dpkg-deb --field "$deb" Version)
package=$(dpkg-deb --field "$deb" Package)

rm -rf "$work"
mkdir -p "$work"
[ -n "${KEEP_ROOT:-}" ] || trap 'rm -rf "$root"' EXIT

mapfile -t sources < <(apt_sources)
# The checksum list published beside the packages vouches for this one.
checksummed() { # PACKAGE
  local listing
  listing=$(dirname "$1")/SHA256SUMS
  [ -s "$listing" ] || { echo "no $listing"; return 1; }
  grep -q " $(basename "$1")\$" "$listing" || { echo "$(basename "$1") is not in $listing"; return 1; }
  (cd "$(dirname "$1")" && sha256sum --quiet -c --ignore-missing SHA256SUMS)
}
check "SHA256SUMS beside the package vouches for it" checksummed "$deb"
# Debian's own checker, as a packager runs it first: no error, no warning.
check "lintian finds no error and no warning" lintian --fail-on error,warning --tag-display-limit 0 "$deb"

echo "Making a fresh Debian 12 root ..."
mmdebstrap --quiet --variant=apt --mode=root bookworm "$root" "${sources[@]}"

# A stand-in for udevadm that notes what the maintainer scripts ask of udev
# (in /usr/bin, as apt runs them with PATH=/usr/sbin:/usr/bin:/sbin:/bin;
# udev itself is not installed); /run/udev says udev runs.
mkdir -p "$root/run/udev"
cat >"$root/usr/bin/udevadm" <<'STUB'
#!/bin/sh
echo "udevadm $*" >>/run/udevadm.log
STUB
chmod +x "$root/usr/bin/udevadm"

in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# As a user without any rights of its own.
as_user() {
  chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 "$@"
}

cp "$deb" "$root/tmp/"
echo "Installing $(basename "$deb") with apt ..."
install_log=$work/install.log
# mmdebstrap leaves no package lists behind.
if ! { in_root apt-get update -q && in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")"; } >"$install_log" 2>&1; then
  tail -n 30 "$install_log"
  check "apt installs the package with its dependencies" false
  finish
fi
check "apt installs the package with its dependencies" true
in_root dpkg -L "$package" >"$work/files"

check "corvale-flash --version names the package's version" \
  contains "$(as_user corvale-flash --version)" "^corvale-flash $version( \\(commit [0-9a-f]{7}(-modified)?\\))?\$"
check "corvale-bootloader --version runs (its Qt libraries are all there)" \
  contains "$(as_user corvale-bootloader --version)" "^corvale-bootloader $version"

head -c 1000 /dev/urandom >"$root/tmp/image.bin"
chmod 644 "$root/tmp/image.bin"
simulated() {
  local output
  output=$(as_user corvale-flash --simulate write /tmp/image.bin) || { echo "$output"; return 1; }
  contains "$output" "^Firmware written: 1000 bytes in 32 pages"
}
check "corvale-flash --simulate write, without root" simulated

rule=$root/usr/lib/udev/rules.d/70-corvale.rules
check "the licence is where Debian looks for it, machine-readable" \
  grep -qx "License: MIT" "$root/usr/share/doc/$package/copyright"
check "the udev rule is where udev reads it" test -s "$rule"
station_unit=$root/usr/share/doc/$package/examples/corvale-station.service
# Its command line, --help in place of the image: corvale-flash takes its options.
unit_command_is_taken() {
  local line words
  line=$(grep '^ExecStart=' "$station_unit") || { echo "no ExecStart"; return 1; }
  read -ra words <<<"${line#ExecStart=}"
  [ "${words[0]}" = /usr/bin/corvale-flash ] && [ "${words[-2]}" = station ] ||
    { echo "not a station: $line"; return 1; }
  as_user "${words[@]:0:${#words[@]}-1}" --help >/dev/null
}
check "the station's example unit is with the docs, and corvale-flash takes its command line" \
  unit_command_is_taken
# systemd checks it as it would load it (the program as installed in the root).
unit_is_valid() {
  local copy=$work/corvale-station.service output
  sed "s|/usr/bin/corvale-flash|$(realpath "$root")/usr/bin/corvale-flash|" "$station_unit" >"$copy"
  output=$(systemd-analyze verify "$copy" 2>&1) && [ -z "$output" ] || { echo "$output"; return 1; }
}
check "systemd-analyze verify has nothing to say of the station's unit" unit_is_valid
hardened() {
  local output
  output=$(systemd-analyze security --offline=true --threshold=30 "$station_unit" 2>&1) ||
    { echo "$output" | grep -E '✗|Overall'; return 1; }
}
check "the station's unit runs hardened (systemd-analyze security: 3.0 or better)" hardened
check "the rule gives the seat's user access to Corvale hidraw nodes" \
  grep -Eiq 'SUBSYSTEM=="hidraw".*0483.*a046.*TAG\+="uaccess".*GROUP="plugdev", MODE="0660"' "$rule"
check "the rule is the one corvale-flash udev-rule prints" \
  cmp "$rule" <(as_user corvale-flash udev-rule)
# The rule reloaded, then the present hidraw nodes judged again by it.
asked_udev() {
  local log
  log=$(cat "$root/run/udevadm.log" 2>/dev/null) || true
  [ "$log" = "udevadm control --reload-rules"$'\n'"udevadm trigger --subsystem-match=hidraw --action=change" ] ||
    { echo "udevadm was asked: ${log:-nothing}"; return 1; }
}
check "installing reloads udev's rules and triggers the hidraw nodes" asked_udev

desktop=$root/usr/share/applications/corvale-bootloader.desktop
check "the desktop entry is valid" desktop-file-validate "$desktop"
check "the AppStream metadata is valid, pedantically, beside its desktop entry" \
  appstreamcli validate-tree --pedantic --no-net "$root"
starts_window() {
  local program
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ "$program" = corvale-bootloader ] && [ -x "$root/usr/bin/$program" ]
}
check "the desktop entry starts the installed window" starts_window
check "the desktop entry is in Development and Electronics" \
  grep -qx 'Categories=Development;Electronics;' "$desktop"
icons() {
  local size
  for size in 16 24 32 48 64 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/corvale-bootloader.png" |
      grep -q "PNG image data, $size x $size" || { echo "no ${size}x$size PNG"; return 1; }
  done
  test -s "$root/usr/share/icons/hicolor/scalable/apps/corvale-bootloader.svg"
}
check "the icon in every size and as SVG" icons

manual() {
  local page=$1 output
  output=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$output" ] || { echo "$output"; return 1; }
  contains "$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null)" "^NAME"
}
check "man -l renders corvale-flash(1) without warnings" manual corvale-flash
check "man -l renders corvale-bootloader(1) without warnings" manual corvale-bootloader
completion() {
  bash -c 'source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(corvale-flash --quiet wr); COMP_CWORD=2
    COMP_LINE="corvale-flash --quiet wr"; COMP_POINT=${#COMP_LINE}
    _corvale_flash corvale-flash wr --quiet
    [ "${COMPREPLY[*]}" = write ] || { echo "completed to: ${COMPREPLY[*]}"; exit 1; }' \
    _ "$root/usr/share/bash-completion/completions/corvale-flash"
}
check "the bash completion is where bash-completion loads it, and completes" completion

: >"$root/run/udevadm.log"
check "apt purges the package" in_root apt-get purge -y -q "$package"
check "removing reloads udev's rules and triggers the hidraw nodes" asked_udev
left_files() {
  local path left=0
  while read -r path; do
    if [ -f "$root$path" ] || [ -L "$root$path" ]; then
      echo "left: $path"
      left=1
    fi
  done <"$work/files"
  find "$root" -xdev -iname '*corvale*' -not -path "$root/var/lib/dpkg/*" \
    -not -path "$root/var/log/*" -not -path "$root/tmp/*" -not -path "$root/var/cache/*" |
    sed "s|^$root|left: |" | grep . && left=1
  [ "$left" -eq 0 ]
}
check "nothing of the package is left" left_files
purged() {
  local status
  status=$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) || true
  [ -z "$status" ] || [ "$status" = not-installed ] || { echo "dpkg says: $status"; return 1; }
}
check "dpkg no longer knows the package (purged, no configuration left)" purged

finish
