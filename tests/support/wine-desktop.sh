# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# wine_desktop_up WINE_DIR SECONDS PROBE...: brings Wine's desktop up before
# a test needs a window. PROBE (a probe's "desktop" check, see
# tests/support/windows/WineDesktop.h) exits 0 once a window can be made.
# Wine waits a fixed 10 s for its desktop to start, and on a busy machine
# gives up for good: then the session is started again, up to three times.
# SECONDS is scaled as checks.sh's `within` does (calibrate first). Returns 1
# when there is still no desktop.
wine_desktop_up() {
  wine_desktop_dir=$1
  wine_desktop_seconds=$2
  shift 2
  for wine_desktop_attempt in 1 2 3; do
    within "$wine_desktop_seconds" "$@" && return 0
    note "Wine's desktop did not start in time (attempt $wine_desktop_attempt); starting Wine again"
    "$wine_desktop_dir/wineserver" -k 2>/dev/null
    "$wine_desktop_dir/wineserver" -w 2>/dev/null
    "$wine_desktop_dir/wineserver" -p </dev/null >/dev/null 2>&1
  done
  return 1
}
