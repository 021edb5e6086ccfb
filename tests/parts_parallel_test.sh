#!/usr/bin/env bash
# Runs the parts of a few command lines side by side with GNU parallel, each
# part in a folder of its own, and checks that they put back the whole run:
#   - every part exits 0 and leaves a tvq.txt (an empty one when its slice
#     has no line) and a tvq.log whose last line is "Total M configurations",
#     M being the lines of that part's tvq.txt;
#   - the M's add up to the whole run's total, and no part holds more than
#     its share, ceil(total/N) lines;
#   - tvq.txt of parts 1..N, in that order, is the whole run's tvq.txt byte
#     for byte.
# The table has more parts than lines (empty parts), as many parts as lines,
# -r, a single part, and parts of a shuffle and of a sample, which join to
# the whole shuffle or sample as parts of the walk join to the walk.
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

# Number of parts, then the arguments of the run.
shapes=(
    "4 3 2"
    "7 3 2"
    "6 2 3"
    "3 1000 100"
    "5 -r 7 11 13"
    "1 4 5 6"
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
    [ "$(wc -l <"$case_dir/whole/tvq.txt")" -eq "$total" ] ||
        fail "tvq $arguments: the whole run's tvq.txt does not hold $total lines"

    quoted_tvq=$(printf '%q' "$tvq")
    quoted_args=$(printf ' %q' "${args[@]}")
    status=0
    (cd "$case_dir" && seq "$n" | parallel --will-cite --halt now,fail=1 \
        "mkdir -p part-{} && cd part-{} && $quoted_tvq --part={}/$n$quoted_args > /dev/null") ||
        status=$?
    [ "$status" -eq 0 ] || fail "tvq --part=K/$n $arguments: a part failed (parallel exited $status)"

    share=$(( (total + n - 1) / n ))
    sum=0
    sizes=()
    for k in $(seq "$n"); do
        part="$case_dir/part-$k"
        [ -f "$part/tvq.txt" ] || fail "tvq --part=$k/$n $arguments: no tvq.txt"
        m=$(logged_total "$part/tvq.log")
        [ -n "$m" ] || fail "tvq --part=$k/$n $arguments: tvq.log does not end with 'Total M configurations'"
        lines=$(wc -l <"$part/tvq.txt")
        [ "$lines" -eq "$m" ] || fail "tvq --part=$k/$n $arguments: tvq.txt has $lines lines, tvq.log says $m"
        [ "$m" -le "$share" ] || fail "tvq --part=$k/$n $arguments: $m lines, more than ceil($total/$n) = $share"
        sum=$((sum + m))
        sizes+=("$m")
    done
    [ "$sum" -eq "$total" ] || fail "tvq --part=K/$n $arguments: the parts' totals add up to $sum, the whole run's is $total"
    for k in $(seq "$n"); do cat "$case_dir/part-$k/tvq.txt"; done >"$case_dir/joined.txt"
    cmp "$case_dir/joined.txt" "$case_dir/whole/tvq.txt" ||
        fail "tvq --part=K/$n $arguments: parts 1..$n joined differ from the whole run's tvq.txt"
    sizes_text=$(IFS=+; echo "${sizes[*]}")
    echo "ok: $n parts of tvq $arguments: $total lines ($sizes_text), joined = whole"
    rm -rf "$case_dir"
done
echo "all ${#shapes[@]} shapes passed"
