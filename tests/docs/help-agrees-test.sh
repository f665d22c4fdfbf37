#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What users read about corvale-flash must say what the program does: the
# README's copy of `corvale-flash --help` is that output exactly, and the
# README's usage block, its options table and the manual page name the same
# commands, options and exit codes as --help.
#
#   help-agrees-test.sh CORVALE_FLASH README.md corvale-flash.1
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install/lib.sh"
CHECK_TAG=DOCS
flash=$1 readme=$2 manual=$3
help=$("$flash" --help)

# The fenced block right after the marker line MARKER in the README.
readme_block() {
  awk -v marker="$1" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}
# same NAME EXPECTED ACTUAL: two sorted lists, and what differs.
same() {
  [ "$2" = "$3" ] && return 0
  echo "$1 differ (< --help, > the other):"
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
  return 1
}

help_options=$(grep -oE '^  (-h, )?--[a-z-]+' <<<"$help" | sed 's/^  //; s/^-h, //' | sort -u)
help_commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z-]+' | sed 's/^  //' | sort)
help_codes=$(sed -n '/^Exit codes:/,$p' <<<"$help" | grep -oE '^  [0-9]+|; [0-9]+ by' | grep -oE '[0-9]+' | sort -n)

check "the README's copy of --help is the output of --help" \
  same "the lines" "$help" "$(readme_block '<!-- corvale-flash --help -->')"
check "the README's usage block names the commands of --help" \
  same "the commands" "$help_commands" \
  "$(readme_block '<!-- corvale-flash usage -->' | grep -oE '\] [a-z-]+|^corvale-flash [a-z][a-z-]*' |
    grep -oE '[a-z][a-z-]*$' | grep -v '^corvale-flash$' | sort -u)"
check "the README's options table names the options of --help" \
  same "the options" "$(grep -vE '^--(help|version)$' <<<"$help_options")" \
  "$(grep -oE '^\| `--[a-z-]+' "$readme" | sed 's/^| `//' | sort -u)"
check "the README's exit codes are those of --help" \
  same "the exit codes" "$help_codes" \
  "$(sed -n '/^\*\*Exit codes\*\*/,/^$/p; /^| code | meaning/,/^$/p' "$readme" | grep -oE '^\| [0-9, ]+ \|' |
    grep -oE '[0-9]+' | sort -n -u)"

# The manual's .TP items: an option or command name in bold, and exit codes.
manual_section() {
  sed -n "/^\\.SH $1\$/,/^\\.SH /p" "$manual"
}
check "the manual's options are those of --help" \
  same "the options" "$help_options" \
  "$(manual_section OPTIONS | grep -A1 '^\.TP' |
    sed -nE 's/^\.B[IR]? (\\-h ", " )?\\-\\-([a-z-]+).*/--\2/p' | sort -u)"
check "the manual's commands are those of --help" \
  same "the commands" "$help_commands" \
  "$(manual_section COMMANDS | grep -A1 '^\.TP' | grep -oE '^\.BI? "?[a-z-]+' | grep -oE '[a-z-]+$' | sort -u)"
check "the manual's exit codes are those of --help" \
  same "the exit codes" "$help_codes" \
  "$(manual_section 'EXIT STATUS' | grep -oE '^\.B [0-9]+|; [0-9]+ by' | grep -oE '[0-9]+' | sort -n)"
manual_values() {
  manual_section OPTIONS | grep -oE '^\.BI \\-\\-[a-z-]+ " [A-Z]+"' | sed 's/^\.BI \\-\\-/--/; s/ " / /; s/"$//' | sort
}
check "the manual's option values are named as in --help" \
  same "the values" "$(grep -oE '^  --[a-z-]+ [A-Z]+' <<<"$help" | sed 's/^  //' | sort)" "$(manual_values)"

# The formats and faults, named once in the program: --help tells them, and
# the manual and the README's table of faults must name the same.
help_flat=$(tr -s '\n ' ' ' <<<"$help") # wrapped anywhere: one line
help_faults=$(grep -oE '[a-z-]+:[A-Z][][A-Za-z/]* \(' <<<"$help_flat" | sed 's/:.*//' | sort -u)
help_formats=$(grep -oE "The image file's format: [^:]*\(default" <<<"$help_flat" |
  grep -oE '(: |, | or )[a-z]+' | grep -oE '[a-z]+$' | sort -u)
check "--help names faults and formats" test -n "$help_faults" -a -n "$help_formats"
check "the manual's faults are those of --help" \
  same "the faults" "$help_faults" \
  "$(manual_section OPTIONS | grep -oE '^\.BI [a-z-]+: ' | sed 's/^\.BI //; s/: $//' | sort -u)"
check "the README's faults are those of --help" \
  same "the faults" "$help_faults" \
  "$(grep -oE '^\| `[a-z-]+:[A-Z][][A-Za-z/]*`' "$readme" | sed 's/^| `//; s/:.*//' | sort -u)"
check "the manual's formats are those of --help" \
  same "the formats" "$help_formats" \
  "$(manual_section OPTIONS | sed -n '/^\.BI \\-\\-format/,/^\.TP/p' | grep -oE '^\.B [a-z, ]+' |
    sed 's/^\.B //' | tr ',' '\n' | tr -d ' ' | sort -u)"

finish
