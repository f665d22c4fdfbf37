#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows release as a user meets it, under Wine in a fresh prefix:
# the 64-bit installer run silently for all users and for the current user
# (programs, Start-menu entry, uninstall entry, the installed programs run,
# then the silent uninstaller leaves nothing), the portable zip unpacked into
# a folder with spaces and non-ASCII letters and run from there, and the
# version resource, icon and manifest read back from every program of both
# architectures. The 32-bit programs are read, not run (this Wine is 64-bit).
#
#   windows-install-test.sh VERSION_PROBE.exe PACKAGES_DIR WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$here/lib.sh"
CHECK_TAG=WINDOWS-INSTALL
probe=$(realpath "$1")
packages=$(realpath "$2")
work=$3
wine_dir=/usr/lib/wine

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=88
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=:$display
cleanup() {
  "$wine_dir/wineserver" --kill 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" --persistent </dev/null >/dev/null 2>&1
echo "Making a fresh Wine prefix ..."
"$wine_dir/wine64" wineboot --init </dev/null >"$work/wineboot.log" 2>&1

wine() { "$wine_dir/wine64" "$@" </dev/null; }
# What checks.sh's calibration loop takes here on an idle build machine: the
# waits below are scaled by how slow this one is now.
calibrate 7
# shellcheck source-path=SCRIPTDIR source=../support/wine-desktop.sh
source "$here/../support/wine-desktop.sh"
desktop_up() { wine "$probe" --desktop >/dev/null 2>&1; }
wine_desktop_up "$wine_dir" 30 desktop_up || fail "Wine's desktop" "not up after three starts"
windows_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# The output of a Windows console program, without its carriage returns.
run() { wine "$@" 2>&1 | tr -d '\r'; }

version=$(basename "$(ls "$packages"/corvale-tools-*-win64.zip)" | sed 's/^corvale-tools-\(.*\)-win64.zip$/\1/')
version_text="$version( \\(commit [0-9a-f]{7}(-modified)?\\))?"
image=$work/image.bin
head -c 1000 /dev/urandom >"$image"
image_windows=$(windows_path "$image")

# The programs in FOLDER run: both answer --version, corvale-flash writes an
# image into its virtual device.
programs_run() {
  local folder=$1 output
  output=$(run "$folder/corvale-flash.exe" --version)
  contains "$output" "^corvale-flash $version_text\$" || return 1
  output=$(run "$folder/corvale-bootloader.exe" --version)
  contains "$output" "^corvale-bootloader $version_text\$" || return 1
  output=$(run "$folder/corvale-flash.exe" --simulate write "$image_windows")
  contains "$output" "^Firmware written: 1000 bytes in 32 pages"
}

registry_value() { # KEY NAME
  run reg query "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# The size the uninstall entry gives (a DWORD in KiB, as reg prints it)
# is the folder's, give or take a KiB a file for rounding.
size_matches() { # VALUE FOLDER
  local listed=$(($1)) actual
  actual=$(( ($(find "$2" -maxdepth 1 -type f -printf "%s+")0) / 1024 ))
  [ "$listed" -ge $((actual - 4)) ] && [ "$listed" -le $((actual + 4)) ] ||
    { echo "listed ${listed} KiB, installed ${actual} KiB"; return 1; }
}

# One silent install and uninstall. MODE: AllUsers or CurrentUser; SWITCHES:
# what the installer is given besides /S.
install_cycle() {
  local mode=$1 switches=$2 hive folder start_menu key
  if [ "$mode" = AllUsers ]; then
    hive=HKLM
    folder=$(unix_path 'C:\Program Files\Corvale Bootloader')
    start_menu=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')
  else
    hive=HKCU
    folder=$(unix_path "$(run cmd /c 'echo %LOCALAPPDATA%')\\Programs\\Corvale Bootloader")
    start_menu=$(unix_path "$(run cmd /c 'echo %APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs")
  fi
  key="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaleBootloaderTools"
  local setup
  setup=$(ls "$packages"/corvale-tools-*-win64-setup.exe)

  # shellcheck disable=SC2086 # no switches, or one
  check "$mode: the installer runs silently (/S${switches:+ $switches})" wine "$setup" /S $switches
  check "$mode: the programs are in $(basename "$(dirname "$folder")")/$(basename "$folder")" \
    test -f "$folder/corvale-bootloader.exe" -a -f "$folder/corvale-flash.exe" -a -f "$folder/Uninstall.exe"
  check "$mode: a Start-menu entry starts the window" \
    grep -aq 'corvale-bootloader.exe' "$start_menu/Corvale Bootloader.lnk"
  check "$mode: \"Apps & features\" lists it with its version" \
    test "$(registry_value "$key" DisplayName)/$(registry_value "$key" DisplayVersion)" = \
    "Corvale bootloader tools/$version"
  check "$mode: \"Apps & features\" shows the installed size" \
    size_matches "$(registry_value "$key" EstimatedSize)" "$folder"
  check "$mode: the installed programs run" programs_run "$folder"

  local uninstall
  uninstall=$(registry_value "$key" QuietUninstallString)
  check "$mode: the quiet uninstall command names the installed uninstaller" \
    contains "$uninstall" 'Uninstall\.exe" /'"$mode"' /S$'
  wine "$(windows_path "$folder/Uninstall.exe")" "/$mode" /S || true
  # The uninstaller runs on from a copy of itself and returns at once.
  check "$mode: uninstalling removes the folder" within 60 test ! -e "$folder"
  check "$mode: uninstalling removes the Start-menu entry" test ! -e "$start_menu/Corvale Bootloader.lnk"
  check "$mode: uninstalling removes the uninstall entry" \
    bash -c '! "$1/wine64" reg query "$2" </dev/null >/dev/null 2>&1' _ "$wine_dir" "$key"
}

# The installer as a user starts it: its first page is the licence, the
# whole of it, before anything is installed.
licence_page() {
  local setup title
  setup=$(ls "$packages"/corvale-tools-*-win64-setup.exe)
  title="Corvale bootloader tools $version Setup"
  wine "$setup" >"$work/setup-pages.log" 2>&1 &
  local installer=$!
  page_text() { wine "$probe" --window "$title" 2>/dev/null | tr -d '\r' >"$work/page.txt"; }
  licence_shown() { page_text && grep -q "Permission is hereby granted" "$work/page.txt"; }
  page_checks() {
    require "the installer's first page shows the licence" \
      --detail "no such page after $(limit 60) s" within 60 licence_shown || return 1
    check "the page names it as the licence agreement" contains "$(cat "$work/page.txt")" "License Agreement"
    check "the page shows the licence's last words" \
      contains "$(tr '\n' ' ' <"$work/page.txt")" "OTHER DEALINGS IN THE SOFTWARE"
  }
  page_checks
  wine taskkill /F /IM "$(basename "$setup")" >/dev/null 2>&1 || true
  wait "$installer" 2>/dev/null || true
}
licence_page

# An administrator (as Wine's user is) installs for all users by default.
install_cycle AllUsers ""
install_cycle CurrentUser /CurrentUser

# What Explorer's Properties shows of a program, read back.
resources() { # the program, its name
  local output
  output=$(run "$probe" "$(windows_path "$1")")
  contains "$output" "^ProductVersion: $version_text\$" &&
    contains "$output" "^FileVersion: $version\$" &&
    contains "$output" "^File version number: $version.0\$" &&
    contains "$output" "^CompanyName: Corvale\$" &&
    contains "$output" "^ProductName: Corvale bootloader tools\$" &&
    contains "$output" "^OriginalFilename: $2.exe\$" &&
    contains "$output" "^FileDescription: .+" &&
    contains "$output" "^Icon sizes: 16 24 32 48 64 128 256\$" &&
    contains "$output" '^Manifest: Microsoft.Windows.Common-Controls" version="6.0.0.0, <dpiAware>true</dpiAware>, level="asInvoker"$'
}
# The program is built for MACHINE and imports nothing but the system's DLLs.
system_dlls_only() { # the program, its machine
  local imports
  file "$1" | grep -q "$2" || { file "$1"; return 1; }
  imports=$(x86_64-w64-mingw32-objdump -p "$1" | grep "DLL Name") || { echo "no imports read"; return 1; }
  ! grep -Eiv "(kernel32|user32|gdi32|comctl32|comdlg32|shell32|setupapi|hid|msvcrt|advapi32)\.dll" <<<"$imports"
}

for arch in win64 win32; do
  machine=$([ "$arch" = win64 ] && echo "x86-64" || echo "Intel 80386")
  zip=$(ls "$packages"/corvale-tools-*-"$arch".zip)
  for download in "$zip" "$packages"/corvale-tools-*-"$arch"-setup.exe; do
    check "SHA256SUMS vouches for $(basename "$download")" \
      grep -q " $(basename "$download")\$" "$packages/SHA256SUMS"
  done
  check "$arch: every download matches SHA256SUMS" \
    env -C "$packages" sha256sum --quiet -c --ignore-missing SHA256SUMS
  unpacked="$work/portable $arch/Прошивка tools"
  mkdir -p "$unpacked"
  check "$arch zip: unpacks into one folder of the programs, a README and the licence" \
    unzip -q "$zip" -d "$unpacked"
  folder="$unpacked/corvale-tools-$version-$arch"
  check "$arch zip: holds exactly the programs, the README and the licence" \
    test "$(cd "$folder" && ls | tr '\n' ' ')" = "LICENSE.txt README.txt corvale-bootloader.exe corvale-flash.exe "
  if [ "$arch" = win64 ]; then
    check "win64 zip: the programs run from the unpacked folder" programs_run "$folder"
  fi
  for program in corvale-bootloader corvale-flash; do
    check "$arch $program.exe: version, icon and manifest read back" \
      resources "$folder/$program.exe" "$program"
    check "$arch $program.exe: built for $machine, no DLL beside it" \
      system_dlls_only "$folder/$program.exe" "$machine"
  done
  setup=$(ls "$packages"/corvale-tools-*-"$arch"-setup.exe)
  check "$arch installer: carries the version" \
    contains "$(run "$probe" "$(windows_path "$setup")")" "^ProductVersion: $version_text\$"
done

finish
