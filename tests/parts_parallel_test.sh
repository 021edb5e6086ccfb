#!/usr/bin/env bash
# Runs the parts of a few command lines side by side with GNU parallel, each
# part in a folder of its own, and joins them with tvq --join, as the
# recipe of the manual page and the README does:
#   seq N | parallel --halt now,fail=1 'mkdir -p part-{} && cd part-{} && tvq --part={}/N ...' &&
#       tvq --join part-*
# and checks:
#   - parallel and the join exit 0, and the join's tvq.log ends with the
#     whole run's "Total T configurations";
#   - the joined tvq.txt is the whole run's byte for byte;
#   - no part holds more than its share, ceil(T/N) lines (the join checks
#     that the parts are whole, one of each and of one run; their sizes are
#     the part's own arithmetic).
# The table has more parts than lines (empty parts), as many parts as lines,
# -r, a single part, more than nine parts, where the glob puts part-10
# before part-2 and the join must order them itself, and parts of a
# shuffle and of a sample, which join to the whole shuffle or sample as
# parts of the walk join to the walk.
# Then a part that fails: part-1's folder holds a folder named tvq.txt, so
# that part is refused; parallel halts, the recipe's join does not run, and
# a join tried by hand is refused (status 1), naming part-1.
#   tests/parts_parallel_test.sh PATH/TO/tvq
# Exits 77 (skipped) when GNU parallel is not installed.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 PATH/TO/tvq" >&2
    exit 2
fi
tvq=$(realpath "$1")
if ! parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
    echo "skipped: GNU parallel is not installed (Debian package parallel)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The total in a tvq.log's last line, or nothing when the line is another.
logged_total() {
    sed -n '$s/^Total \([0-9][0-9]*\) configurations$/\1/p' "$1"
}

# The recipe, in the current folder: tvq.txt and tvq.log of the join land
# here. recipe N ARGUMENTS...
recipe() {
    local n=$1
    shift
    local quoted_tvq quoted_args
    quoted_tvq=$(printf '%q' "$tvq")
    quoted_args=$(printf ' %q' "$@")
    seq "$n" | parallel --will-cite --halt now,fail=1 \
        "mkdir -p part-{} && cd part-{} && $quoted_tvq --part={}/$n$quoted_args > /dev/null" &&
        "$tvq" --join part-* >/dev/null
}

# Number of parts, then the arguments of the run.
shapes=(
    "4 3 2"
    "7 3 2"
    "6 2 3"
    "3 1000 100"
    "5 -r 7 11 13"
    "1 4 5 6"
    "12 1000 7 11"
    "5 --shuffle=7 -r 7 11 13"
    "3 --sample=500 --shuffle=18446744073709551615 1000 100"
)

for shape in "${shapes[@]}"; do
    read -r n arguments <<<"$shape"
    read -ra args <<<"$arguments"
    case_dir="$work/$n-${arguments// /_}"
    mkdir -p "$case_dir/whole"
    (cd "$case_dir/whole" && "$tvq" "${args[@]}" >/dev/null) ||
        fail "tvq $arguments: the whole run exited $?"
    total=$(logged_total "$case_dir/whole/tvq.log")
    [ -n "$total" ] || fail "tvq $arguments: the whole run's tvq.log does not end with its total"

    status=0
    (cd "$case_dir" && recipe "$n" "${args[@]}") || status=$?
    [ "$status" -eq 0 ] || fail "tvq --part=K/$n $arguments: parallel or the join exited $status"
    [ "$(logged_total "$case_dir/tvq.log")" = "$total" ] ||
        fail "tvq --join of $n parts of tvq $arguments: its tvq.log does not end with 'Total $total configurations'"
    cmp "$case_dir/tvq.txt" "$case_dir/whole/tvq.txt" ||
        fail "tvq --join of $n parts of tvq $arguments: the joined tvq.txt differs from the whole run's"

    share=$(( (total + n - 1) / n ))
    sizes=()
    for k in $(seq "$n"); do
        m=$(logged_total "$case_dir/part-$k/tvq.log")
        [ "$m" -le "$share" ] || fail "tvq --part=$k/$n $arguments: $m lines, more than ceil($total/$n) = $share"
        sizes+=("$m")
    done
    sizes_text=$(IFS=+; echo "${sizes[*]}")
    echo "ok: $n parts of tvq $arguments: $total lines ($sizes_text), joined by tvq --join = whole"
    rm -rf "$case_dir"
done

# A part that fails. Part 1, the first folder the glob gives, so that the
# join's one message names it whatever --halt did to the others: killed
# part runs leave no Total, and parts it never started leave no folder.
case_dir="$work/failing"
mkdir -p "$case_dir/part-1/tvq.txt"
status=0
(cd "$case_dir" && recipe 4 3 1000 100) || status=$?
[ "$status" -ne 0 ] || fail "a failing part: the recipe exited 0"
if [ -e "$case_dir/tvq.log" ] || [ -e "$case_dir/tvq.txt" ]; then
    fail "a failing part: the join ran after parallel exited $status"
fi
status=0
out=$(cd "$case_dir" && "$tvq" --join part-*) || status=$?
[ "$status" -eq 1 ] || fail "a failing part: the join by hand exited $status, not 1"
message=$(printf '%s\n' "$out" | sed -n '8,$p')
[ "$message" = "Cannot join part-1: its part (1 of 4) did not finish: its tvq.log says no Total for it" ] ||
    fail "a failing part: the join by hand said, after its banner: $message"
[ ! -e "$case_dir/tvq.txt" ] || fail "a failing part: the refused join left a tvq.txt"
echo "ok: a failing part: the recipe did not join, and the join by hand was refused: $message"
echo "all ${#shapes[@]} shapes and the failing part passed"
