# bash completion for corvale-flash

# Readline replaces only what follows the last '=' or ':' that breaks words
# (COMP_WORDBREAKS); the replies, made as whole words, are cut to match.
_corvale_flash_cut_replies() {
    local typed=$1 i c
    for ((i = ${#typed} - 1; i >= 0; i--)); do
        c=${typed:i:1}
        if [[ ($c == "=" || $c == ":") && $COMP_WORDBREAKS == *"$c"* ]]; then
            COMPREPLY=("${COMPREPLY[@]#"${typed:0:i+1}"}")
            return
        fi
    done
}

_corvale_flash() {
    local cur prev words cword
    _init_completion -n =: || return

    local commands="write enter-bootloader list convert info udev-rule"
    local options="--help --version --timeout --wait --device --serial --all --json
        --simulate --quiet --format --base --fill"

    case $prev in
        --timeout | --wait | --serial | --base | --fill)
            return
            ;;
        --device)
            local nodes=(/dev/hidraw*)
            [[ -e ${nodes[0]} ]] && COMPREPLY=($(compgen -W "${nodes[*]}" -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "raw ihex srec elf" -- "$cur"))
            return
            ;;
    esac

    case $cur in
        --simulate=*)
            # The last fault of the comma-separated list.
            local list=${cur#--simulate=}
            local done_part=--simulate=
            [[ $list == *,* ]] && done_part+=${list%,*},
            local faults="refuse: silent: vanish: short-answer: short-write: stale: slow: devices:"
            COMPREPLY=($(compgen -P "$done_part" -W "$faults" -- "${list##*,}"))
            _corvale_flash_cut_replies "$cur"
            compopt -o nospace
            return
            ;;
        --format=*)
            COMPREPLY=($(compgen -P --format= -W "raw ihex srec elf" -- "${cur#--format=}"))
            _corvale_flash_cut_replies "$cur"
            return
            ;;
    esac

    # The command is the first word that is neither an option nor an
    # option's value; after `--` every word is a file.
    local i command="" dashdash=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --) dashdash=1 ;;
            --timeout | --wait | --device | --serial | --format | --base | --fill) ((i++)) ;;
            -*) ;;
            *) [[ -z $command ]] && command=${words[i]} ;;
        esac
    done

    if [[ $cur == -* && -z $dashdash ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == --simulate ]] && COMPREPLY=(--simulate --simulate=)
        return
    fi

    case $command in
        "")
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        write | convert | info)
            _filedir
            ;;
    esac
} &&
    complete -F _corvale_flash corvale-flash
