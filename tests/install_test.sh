#!/usr/bin/env bash
# Installs a build into a fresh prefix, runs the installed tvq on an example
# and renders the installed manual page, which must name the version the
# installed tvq reports. The licence and the bash completion are installed
# as they stand in the source.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null
[ -x "$prefix/bin/tvq" ] || fail "no bin/tvq"
page=$prefix/share/man/man1/tvq.1.gz
[ -f "$page" ] || fail "no share/man/man1/tvq.1.gz"
[ -f "$prefix/share/doc/tvq/README.md" ] || fail "no share/doc/tvq/README.md"
cmp -s "$prefix/share/doc/tvq/shuffle.md" "$source_dir/doc/shuffle.md" ||
    fail "share/doc/tvq/shuffle.md, to which the manual page points, is not doc/shuffle.md"
cmp -s "$prefix/share/doc/tvq/LICENSE" "$source_dir/LICENSE" || fail "share/doc/tvq/LICENSE is not the LICENSE"
[ ! -e "$prefix/share/doc/tvq/copyright" ] || fail "an install has Debian's copyright file, which is the package's alone"
cmp -s "$prefix/share/bash-completion/completions/tvq" "$source_dir/completion/tvq.bash" ||
    fail "share/bash-completion/completions/tvq is not completion/tvq.bash"

(cd "$work" && "$prefix/bin/tvq" 3 -r 2 > console.txt) || fail "installed tvq ended with status $?"
printf '%10d%10d\n' 1 1 2 1 1 2 2 2 1 3 2 3 > "$work/expected.txt"
cmp "$work/tvq.txt" "$work/expected.txt" || fail "installed tvq wrote the wrong tvq.txt"
tail -n 1 "$work/console.txt" | grep -qx 'Total 6 configurations' || fail "no total"

command -v man > /dev/null || fail "man is not installed: the page cannot be rendered"
rendered=$(MANWIDTH=80 man -l "$page" 2> "$work/warnings.txt") || fail "man -l failed"
[ ! -s "$work/warnings.txt" ] || fail "man -l says: $(cat "$work/warnings.txt")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES 'WHAT TVQ PROMISES' 'HOW A RUN ENDS' 'EXIT STATUS' \
    EXAMPLES 'SEE ALSO'; do
    grep -qx "$section" <<<"$rendered" || fail "the rendered page has no $section section"
done
# A reference read in minutes: the mechanics are in doc/development.md,
# the shuffled order's construction in doc/shuffle.md.
lines=$(wc -l <<<"$rendered")
((lines <= 250)) || fail "the rendered page is $lines lines at 80 columns; at most 250 keeps it a reference"
version_line=$(cd "$work" && "$prefix/bin/tvq" --version | tail -n 1)
grep -qF "$version_line" <<<"$rendered" || fail "the manual page does not say '$version_line', as tvq --version does"
# man -l keeps the formatter's warnings to itself; ask it directly, with
# tbl for the table of endings (a table wider than the page among them).
gzip -dc "$page" | groff -t -man -Tutf8 -ww -z 2> "$work/warnings.txt"
[ ! -s "$work/warnings.txt" ] || fail "the page has formatting faults: $(cat "$work/warnings.txt")"
echo "installed and ran $prefix/bin/tvq; the manual page renders cleanly"
