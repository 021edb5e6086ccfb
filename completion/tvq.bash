# Bash completion for tvq. Installed as share/bash-completion/completions/tvq,
# where bash-completion loads it the first time tvq is completed; without
# bash-completion, source this file from ~/.bashrc.
#
# It completes the options, and folder names after --join, where the words
# are the folders parts ran in. Counts are numbers only the user knows, so
# nothing is offered for them, nor for the values after --part=, --shuffle=
# and --sample=: not even file names, which is why it is registered without
# -o default.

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

    if [[ $cur == -* ]]; then
        local options="-r --part= --no-space-check --sync --shuffle --shuffle= --sample= --join --help --version"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        # An option that takes a value: the value follows the '=' at once.
        if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace
        fi
        return 0
    fi

    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == --join ]]; then
            # filenames: bash quotes what needs it and ends a folder in '/'.
            compopt -o filenames
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0
        fi
    done
    return 0
}
complete -F _tvq tvq
