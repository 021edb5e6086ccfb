#!/usr/bin/env bash
# Drives tvq in a real terminal (tmux) through a run of a few seconds, with
# tvq.txt going to /dev/null, and checks its progress line: on screen during
# the run, gone after it, never in tvq.log, and absent when standard error
# is a file.
#   tests/progress_terminal_test.sh PATH/TO/tvq
set -euo pipefail
tvq=$(realpath "$1")
work=$(mktemp -d)
session=tvq-progress-$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux capture-pane -p -t "$session" 2>/dev/null || true; exit 1; }

ln -s /dev/null "$work/tvq.txt"
tmux new-session -d -s "$session" -x 160 -y 40 \
    "cd '$work' && '$tvq' 2147483647 3; echo EXIT=\$?; sleep 600"

status_line='[0-9,]+ of 6,442,450,941 lines +[0-9]+% +[0-9.]+[kMG]? lines/s +[0-9.]+[kMGT]?B/s +[0-9]+:[0-9]{2}:[0-9]{2} left'
seen=
for _ in $(seq 300); do
    screen=$(tmux capture-pane -p -t "$session")
    if grep -qE "$status_line" <<<"$screen"; then seen=yes; break; fi
    grep -q 'EXIT=' <<<"$screen" && break
    sleep 0.1
done
[ -n "$seen" ] || fail "no status line on the terminal during the run"

for _ in $(seq 1200); do
    screen=$(tmux capture-pane -p -t "$session")
    grep -q 'EXIT=' <<<"$screen" && break
    sleep 0.1
done
grep -q 'EXIT=0' <<<"$screen" || fail "the run did not end with status 0"
grep -q '^Total 6442450941 configurations$' <<<"$screen" || fail "no clean total line"
if grep -q 'lines/s' <<<"$screen"; then fail "the status line is still on screen"; fi
if grep -q 'lines/s' "$work/tvq.log"; then fail "the status line reached tvq.log"; fi

# Standard error to a file: not a byte of progress, the same long run.
(cd "$work" && "$tvq" 2147483647 3 > console.txt 2> errors.txt) || fail "status $? with standard error to a file"
[ ! -s "$work/errors.txt" ] || fail "standard error got: $(head -c 200 "$work/errors.txt")"
cmp -s "$work/console.txt" "$work/tvq.log" || fail "console and tvq.log differ"
echo "progress line: shown on a terminal, erased after the run, absent from files"
