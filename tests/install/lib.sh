# Shared by the install tests: each check prints one line, and the run ends
# with the count line CI reads.
passed=0
failed=0

# check NAME COMMAND...: runs COMMAND; its output is shown only on failure.
check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    [ -n "$output" ] && printf '%s\n' "$output" | sed 's/^/     | /' | tail -n 30
    failed=$((failed + 1))
  fi
}

# contains TEXT PATTERN: an extended regular expression found in TEXT.
contains() {
  if grep -Eq -- "$2" <<<"$1"; then
    return 0
  fi
  printf 'expected /%s/ in:\n%s\n' "$2" "$1"
  return 1
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
