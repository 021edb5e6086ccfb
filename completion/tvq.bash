# Bash completion for tvq. Installed as share/bash-completion/completions/tvq,
# where bash-completion loads it the first time tvq is completed; without
# bash-completion, source this file from ~/.bashrc.
#
# It offers only what tvq would accept where the word stands: the options
# not yet on the line (a second --part, --shuffle or --sample is refused)
# and not refused beside those there (a part of a shuffle without its
# seed, a part or a sample of a covering set),
# --join only at the start of a line that holds nothing it refuses beside
# it, and after --join only --no-space-check, --sync and folders, a folder
# whose name begins with a dash as ./-name. Counts are numbers only the
# user knows, so nothing is offered for them, nor for the values after
# --part=, --shuffle=, --sample= and --cover=: not even file names, which
# is why it is registered without -o default.

# Adds to COMPREPLY the folders whose names start with $1.
_tvq_folders()
{
    local folder
    while IFS= read -r folder; do
        [[ $folder == -* ]] && folder=./$folder
        COMPREPLY+=("$folder")
    done < <(compgen -d -- "$1")
}

_tvq()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # A value after '='. Bash breaks words at '=' (COMP_WORDBREAKS), so
    # "--part=1/" arrives as "--part" "=" "1/"; where '=' has been taken out
    # of the word breaks, it arrives whole.
    if [[ $cur == = || $prev == = || $cur == -*=* ]]; then
        return 0
    fi

    # The options the other words give, each by its name before any '=':
    # " --part -r --sync ", and whether anything else is there.
    local given=" " others=0 seedless=0 word i
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        word=${COMP_WORDS[i]}
        if ((i == COMP_CWORD)) || [[ $word == = || ${COMP_WORDS[i - 1]} == = ]]; then
            continue
        fi
        case $word in
        --join | --no-space-check | --sync) ;;
        *) others=1 ;;
        esac
        [[ $word == --shuffle && ${COMP_WORDS[i + 1]} != = ]] && seedless=1
        if [[ $word == [-/\\][rR]* ]]; then
            given+="-r "
        elif [[ $word == -* ]]; then
            given+="${word%%=*} "
        fi
    done

    local options=() option
    if [[ $given == *" --join "* ]]; then
        # filenames: bash quotes what needs it and ends a folder in '/'.
        compopt -o filenames
        if [[ $cur == -* ]]; then
            for option in --no-space-check --sync; do
                [[ $given != *" $option "* && $option == "$cur"* ]] && COMPREPLY+=("$option")
            done
        fi
        _tvq_folders "$cur"
        return 0
    fi

    [[ $cur == -* ]] || return 0
    for option in -r --part --shuffle --sample --cover --no-space-check --sync; do
        [[ $given == *" $option "* ]] && continue
        # What tvq refuses side by side: a part of a shuffle without its
        # seed, and a part or a sample of a covering set.
        case $option in
        --part) ((seedless)) || [[ $given == *" --cover "* ]] || options+=(--part=) ;;
        --sample) [[ $given == *" --cover "* ]] || options+=(--sample=) ;;
        --cover) [[ $given == *" --part "* || $given == *" --sample "* ]] || options+=(--cover=) ;;
        --shuffle) [[ $given == *" --part "* ]] && options+=(--shuffle=) || options+=(--shuffle --shuffle=) ;;
        *) options+=("$option") ;;
        esac
    done
    ((others)) || options+=(--join)
    if [[ $given != *" --help "* && $given != *" -h "* && $given != *" --version "* ]]; then
        options+=(-h --help --version)
    fi
    mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
    # An option that takes a value: the value follows the '=' at once.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace
    fi
    return 0
}
complete -F _tvq tvq
