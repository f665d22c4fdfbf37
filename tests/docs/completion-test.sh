#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of corvale-flash, as a user at a prompt meets it: each
# case is a command line typed up to the cursor, split into words as
# readline splits it (spaces, and the '=' and ':' of COMP_WORDBREAKS), and
# what Tab offers, or the line it completes to when it offers one thing.
#
#   completion-test.sh COMPLETION_FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install/lib.sh"
CHECK_TAG=COMPLETION
completion=$(realpath "$1")
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "bash-completion is not installed (scripts/install-deps --tests)"; exit 77; }

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/firmware.hex" "$files/fw.bin" "$files/-odd.bin" "$files/notes.txt"

# offers LINE EXPECTED: Tab at the end of LINE offers EXPECTED (the words,
# sorted, space-separated) or, for one offer, completes the line to EXPECTED.
offers() {
  local got
  got=$(cd "$files" && bash --norc -c '
    source "$1"; source "$2"
    COMP_LINE=$3; COMP_POINT=${#COMP_LINE}
    # readline: runs of break characters are words of their own
    COMP_WORDS=(); word=""
    for ((i = 0; i < ${#COMP_LINE}; i++)); do
      c=${COMP_LINE:i:1}
      if [[ $c == " " ]]; then
        [[ -n $word ]] && COMP_WORDS+=("$word"); word=""
      elif [[ $c == "=" || $c == ":" ]]; then
        [[ -n $word && $word != [=:]* ]] && { COMP_WORDS+=("$word"); word=""; }
        word+=$c
      else
        [[ $word == [=:]* ]] && { COMP_WORDS+=("$word"); word=""; }
        word+=$c
      fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _corvale_flash corvale-flash "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    if [[ ${#COMPREPLY[@]} -eq 1 ]]; then
      last=${COMP_WORDS[COMP_CWORD]}
      [[ $last == [=:]* ]] && last=""   # a break character stays; the reply follows it
      printf "%s\n" "${COMP_LINE%"$last"}${COMPREPLY[0]}"
    else
      printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
    fi' _ "$bash_completion" "$completion" "$1")
  [ "$got" = "$2" ] || { printf 'Tab after "%s"\n  offers: %s\n  wanted: %s\n' "$1" "$got" "$2"; return 1; }
}

while IFS='|' read -r name line expected; do
  [ -z "$name" ] && continue
  check "$name" offers "$line" "$expected"
done <<'CASES'
the commands|corvale-flash |convert enter-bootloader info list station udev-rule write
a command from its start|corvale-flash wr|corvale-flash write
the command after an option and its value|corvale-flash --timeout 100 en|corvale-flash --timeout 100 enter-bootloader
an option from its start|corvale-flash --fo|corvale-flash --format
no value offered for a number|corvale-flash --timeout |
the formats|corvale-flash --format |elf ihex raw srec
a format from its start|corvale-flash --format e|corvale-flash --format elf
a format after '='|corvale-flash write --format=ih|corvale-flash write --format=ihex
a fault after '--simulate='|corvale-flash --simulate=ref|corvale-flash --simulate=refuse:
the next fault of a list|corvale-flash --simulate=refuse:3,sl|corvale-flash --simulate=refuse:3,slow:
files for write|corvale-flash --quiet write f|firmware.hex fw.bin
a file for convert|corvale-flash convert fi|corvale-flash convert firmware.hex
a file for info|corvale-flash info fi|corvale-flash info firmware.hex
a file for station|corvale-flash station fi|corvale-flash station firmware.hex
a file for the production log|corvale-flash write --log fi|corvale-flash write --log firmware.hex
a file named like an option, after --|corvale-flash write -- -o|corvale-flash write -- -odd.bin
nothing after list|corvale-flash list |
only the options that change the command|corvale-flash list --|--device --help --json --serial --simulate --version --wait
no format for a command that reads no file|corvale-flash enter-bootloader --fo|
only the faults that change the command|corvale-flash enter-bootloader --simulate=|arrivals: devices: pull:
every fault for write|corvale-flash write --simulate=sh|short-answer: short-write:
CASES

finish
