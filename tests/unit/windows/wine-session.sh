#!/bin/bash
# SPDX-License-Identifier: MIT
# Starts or stops the one Wine session that all Windows tests share, with an
# Xvfb display of its own for the tests that open real windows.
#
#   wine-session.sh start|stop WINE_DIR DISPLAY_NUMBER STATE_DIR [PROBE.exe]
#
# With PROBE (version-probe.exe), start also brings Wine's desktop up before
# any test makes a window (tests/support/wine-desktop.sh).
#
# Wine's background services must not inherit CTest's output pipes (CTest
# would wait for them), so everything here runs with its output elsewhere.
set -u
action=$1 wine_dir=$2 display=$3 state=$4 probe=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$state"

stop() {
  "$wine_dir/wineserver" --kill 2>/dev/null
  "$wine_dir/wineserver" --wait 2>/dev/null
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null
    rm -f "$state/xvfb.pid"
  fi
}

case $action in
start)
  stop
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  i=0
  while [ ! -e "/tmp/.X11-unix/X$display" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "/tmp/.X11-unix/X$display" ] || { cat "$state/xvfb.log"; exit 1; }
  export DISPLAY=":$display"
  # The server will not start for a prefix that does not exist yet; wineboot
  # fills it in.
  mkdir -p "${WINEPREFIX:-$HOME/.wine}"
  "$wine_dir/wineserver" --persistent </dev/null >/dev/null 2>&1 || exit 1
  "$wine_dir/wine64" wineboot --init </dev/null >"$state/wineboot.log" 2>&1 ||
    { cat "$state/wineboot.log"; exit 1; }
  if [ -n "$probe" ]; then
    CHECK_TAG=WINE-SESSION
    # shellcheck source=../../support/vm/checks.sh
    . "$here/../../support/vm/checks.sh"
    # shellcheck source=../../support/wine-desktop.sh
    . "$here/../../support/wine-desktop.sh"
    # What checks.sh's loop takes in bash on an idle build machine.
    calibrate 7
    desktop_up() { "$wine_dir/wine64" "$probe" --desktop </dev/null >/dev/null 2>&1; }
    wine_desktop_up "$wine_dir" 30 desktop_up || exit 1
  fi
  ;;
stop)
  stop
  ;;
esac
