# SPDX-License-Identifier: MIT
# Shared by the scripts in this folder.

# configure_and_build PRESET [extra cmake -D options...]
# Configure output is kept out of the way unless something goes wrong.
configure_and_build() {
  local preset=$1
  shift
  local log="build/configure-$preset.log"
  mkdir -p build
  if ! cmake --preset "$preset" "$@" >"$log" 2>&1; then
    # A build folder made by another generator (the preset changed since):
    # configured afresh, its build products rebuilt.
    if grep -q "Does not match the generator used previously" "$log"; then
      rm -rf "build/$preset/CMakeCache.txt" "build/$preset/CMakeFiles"
      configure_and_build "$preset" "$@"
      return
    fi
    cat "$log" >&2
    return 1
  fi
  cmake --build --preset "$preset" --parallel "$(nproc)"
}

# quietly LOG COMMAND...: runs COMMAND with its output in LOG, shown only
# when it fails.
quietly() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}
