# bash completion for corvale-flash

_corvale_flash() {
    local cur prev words cword
    _init_completion -n = || return

    local commands="write enter-bootloader list convert udev-rule"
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

    if [[ $cur == --simulate=* ]]; then
        # Complete the last fault of the comma-separated list.
        local list=${cur#--simulate=}
        local done_part=""
        [[ $list == *,* ]] && done_part=${list%,*},
        local faults="refuse: silent: vanish: short-answer: short-write: stale: slow: devices:"
        COMPREPLY=($(compgen -P "$done_part" -W "$faults" -- "${list##*,}"))
        compopt -o nospace
        return
    fi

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
        write | convert)
            _filedir
            ;;
    esac
} &&
    complete -F _corvale_flash corvale-flash
