#!/usr/bin/env bash
# Completes command lines with tvq's bash completion the way bash does on
# Tab: the line split into COMP_WORDS as bash splits it (at blanks, and at
# '=' while '=' is one of COMP_WORDBREAKS), COMP_CWORD, COMP_LINE and
# COMP_POINT set, and the function that `complete -p tvq` names called with
# the command, the word under the cursor and the word before. Each case
# checks COMPREPLY and what the function asked of compopt, which works only
# while bash itself completes and is stood in for here by a function that
# records what was asked.
#   tests/completion_test.sh COMPLETION_FILE
set -o pipefail
file=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Folders for --join, one whose name begins with a dash, and files that
# must never be offered: not for a count, not after --join.
mkdir part-1 part-2 'part 3' ./-dash
touch part-4.txt 3 pa ./-file

# shellcheck source=/dev/null
source "$file" || { echo "FAIL: $file does not load"; exit 1; }
registered=$(complete -p tvq 2> /dev/null)
if [[ $registered != "complete -F "*" tvq" ]]; then
    # -o default or -o bashdefault would fall back to file names for counts.
    echo "FAIL: tvq's completion is registered as '$registered', not 'complete -F FUNCTION tvq'"
    exit 1
fi
function=$(awk '{ print $3 }' <<<"$registered")
compopt() { asked+="${asked:+;}$*"; }

failures=0
cases=0
# check BREAKS LINE EXPECTED ASKED: completes LINE, the cursor at its end,
# with '=' a word break or not (BREAKS "=" or ""); EXPECTED is the replies,
# comma-separated, in any order; ASKED is what compopt must be asked.
check() {
    local breaks=$1 line=$2 expected=$3 want_asked=$4 w
    local -a raw
    COMP_WORDS=()
    read -ra raw <<<"$line"
    for w in "${raw[@]}"; do
        if [[ -n $breaks && $w == *=* ]]; then
            COMP_WORDS+=("${w%%=*}" "=")
            [[ -n ${w#*=} ]] && COMP_WORDS+=("${w#*=}")
        else
            COMP_WORDS+=("$w")
        fi
    done
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_TYPE=9
    COMP_KEY=9
    COMPREPLY=()
    asked=
    "$function" tvq "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd,)
    expected=$(tr , '\n' <<<"$expected" | sed '/^$/d' | sort | paste -sd,)
    cases=$((cases + 1))
    if [[ $got != "$expected" || $asked != "$want_asked" ]]; then
        echo "FAIL: '$line' (words: $(printf '[%s]' "${COMP_WORDS[@]}")): got '$got', asked '$asked'; want '$expected', asked '$want_asked'"
        failures=$((failures + 1))
    fi
}

# Each case names every reply, so that it checks what is not offered as
# much as what is: an option already given, --join beside anything it
# refuses, options that have no place beside --join, files, and a folder
# whose name begins with a dash as it stands.
every_option="-r,-h,--part=,--no-space-check,--sync,--shuffle,--shuffle=,--sample=,--cover=,--join,--help,--version"
walk_options="-r,-h,--part=,--no-space-check,--sync,--shuffle,--shuffle=,--sample=,--cover=,--help,--version"
folders="part-1,part-2,part 3,./-dash"
#  line                            replies                                 compopt asked
while IFS='|' read -r line expected want_asked; do
    check "=" "$line" "$expected" "$want_asked"
done <<EOF_CASES
tvq --p|--part=|-o nospace
tvq 3 2 --part|--part=|-o nospace
tvq --sa|--sample=|-o nospace
tvq --sh|--shuffle,--shuffle=|
tvq --shuffle|--shuffle,--shuffle=|
tvq --sy|--sync|
tvq --no|--no-space-check|
tvq --j|--join|
tvq --sync --j|--join|
tvq --h|--help|
tvq -h|-h|
tvq 3 -r --v|--version|
tvq -r|-r|
tvq -|$every_option|
tvq 5 -|$walk_options|
tvq -r 5 -|${walk_options#-r,}|
tvq 5 --|${walk_options#-r,-h,}|
tvq --part=1/2 --p||
tvq --part=1/2 --j||
tvq 3 -r --j||
tvq /R 3 -|${walk_options#-r,}|
tvq --shuffle=3 --s|--sync,--sample=|
tvq --shuffle --s|--sync,--sample=|
tvq --sample=4 --sync --s|--shuffle,--shuffle=|
tvq --help -|-r,--part=,--no-space-check,--sync,--shuffle,--shuffle=,--sample=,--cover=|
tvq --part=1/2 --sh|--shuffle=|-o nospace
tvq --shuffle --p||
tvq --shuffle=4 --p|--part=|-o nospace
tvq --cover=2 --s|--sync,--shuffle,--shuffle=|
tvq --cover=2 --p||
tvq --part=1/2 --c||
tvq --sample=5 --c||
tvq --x||
tvq --part=||
tvq --part=1/||
tvq --shuffle=||
tvq --shuffle=12||
tvq --sample=10||
tvq ||
tvq 3 ||
tvq 1||
tvq pa||
tvq -d||
tvq --join |$folders|-o filenames
tvq --join pa|part-1,part-2,part 3|-o filenames
tvq --join part-1 part-|part-1,part-2|-o filenames
tvq --join -|--no-space-check,--sync,./-dash|-o filenames
tvq --join -d|./-dash|-o filenames
tvq --join ./-|./-dash|-o filenames
tvq --join --|--no-space-check,--sync|-o filenames
tvq --join part-1 --s|--sync|-o filenames
tvq --join --sync part-1 --|--no-space-check|-o filenames
tvq part-1 --join --no-space-check |$folders|-o filenames
tvq --join part-1 --shuffle=p||
EOF_CASES

# Where '=' has been taken out of COMP_WORDBREAKS, "--part=1" is one word.
check "" "tvq --pa" "--part=" "-o nospace"
check "" "tvq --part=" "" ""
check "" "tvq --part=1/" "" ""
check "" "tvq --sample=3" "" ""

if ((failures > 0)); then
    echo "$failures of $cases cases failed"
    exit 1
fi
echo "$cases command lines completed as expected by $file"
