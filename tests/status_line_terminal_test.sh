#!/usr/bin/env bash
# Drives tvq in a real terminal (tmux), with tvq.txt going to /dev/null, and
# checks its status line and Ctrl-C:
#   - 160 columns: the full status line shows during the run and is gone
#     after it; it never reaches tvq.log;
#   - 60 columns, 10,000,000,000 lines: the line fits in one row; Ctrl-C
#     stops the run, erases the line without a stale row, and the run ends
#     as interrupted (SIGINT's status on Linux, STATUS_CONTROL_C_EXIT on
#     Windows);
#   - a real tvq.txt and Ctrl-C twice: the file is gone all the same;
#   - standard error to a file (Linux only): not a byte of it.
#   tests/status_line_terminal_test.sh PATH/TO/tvq [WRAPPER]
# With a WRAPPER (the Wine loader) the Windows build runs in Wine's console.
set -euo pipefail
tvq=$(realpath "$1")
wrapper=${2:-}
work=$(mktemp -d)
session=tvq-terminal-$$
# A tmux server of the test's own, whatever else runs on the machine.
tmux() { command tmux -L "$session" "$@"; }
trap 'tmux kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux capture-pane -p -J -t "$session" 2>/dev/null || true; exit 1; }
if [ -n "$wrapper" ]; then
    interrupted_status=58   # STATUS_CONTROL_C_EXIT, 0xC000013A, as a Linux exit status
    interrupted_by=Ctrl-C
    command="WINEDEBUG=-all${WINEPREFIX:+ WINEPREFIX='$WINEPREFIX'} '$wrapper' '$tvq'"
else
    interrupted_status=130
    interrupted_by=SIGINT
    command="'$tvq'"
fi

# Waits until the screen (wrapped rows joined) matches $1, at most $2 tenths
# of a second; leaves it in $screen.
wait_for() {
    for _ in $(seq "$2"); do
        screen=$(tmux capture-pane -p -J -t "$session" 2>&1)
        grep -qE -- "$1" <<<"$screen" && return 0
        sleep 0.1
    done
    return 1
}

start() {   # columns, arguments...
    local columns=$1; shift
    tmux kill-session -t "$session" 2>/dev/null || true
    rm -f "$work/tvq.log"
    # The shell traps SIGINT, so that Ctrl-C ends tvq and not the shell
    # (tvq gets the default action back, as every command the shell starts).
    # The pane then waits in a loop: a Ctrl-C that comes after tvq has ended
    # (the second of two, late on a loaded machine) ends one sleep, not the
    # pane with the screen the test reads.
    tmux new-session -d -s "$session" -x "$columns" -y 40 \
        "bash -c \"trap 'echo' INT; cd '$work' && $command $*; echo EXIT=\\\$?; while :; do sleep 600; done\""
}

ln -s /dev/null "$work/tvq.txt"

# 160 columns: everything fits.
start 160 2147483647 3
full='[0-9,]+ of 6,442,450,941 lines +[0-9]+% +[0-9.]+( [kMG])? lines/s +[0-9.]+ [kMGT]?B/s +[0-9]+:[0-9]{2}:[0-9]{2} left'
wait_for "$full" 300 || fail "no status line on a 160-column terminal during the run"
wait_for 'EXIT=' 1800 || fail "the run did not end"
grep -q 'EXIT=0' <<<"$screen" || fail "the run did not end with status 0"
grep -q '^Total 6442450941 configurations' <<<"$screen" || fail "no clean total line"
if grep -q 'lines' <<<"$screen"; then fail "the status line is still on screen"; fi
if grep -q 'lines' "$work/tvq.log"; then fail "the status line reached tvq.log"; fi

# 60 columns, an 11-digit total: shortened to fit, then Ctrl-C.
start 60 100000 100000
narrow='^[0-9,]+ of 10,000,000,000 lines  [0-9]+%  [0-9]+:[0-9]{2}:[0-9]{2} left *$'
wait_for "$narrow" 300 || fail "no shortened status line on a 60-column terminal"
row=$(grep -E -- "$narrow" <<<"$screen" | sed 's/ *$//')
[ "${#row}" -le 59 ] || fail "the status line takes ${#row} columns of 60"
tmux send-keys -t "$session" C-c
wait_for 'EXIT=' 100 || fail "Ctrl-C did not end the run"
grep -q "EXIT=$interrupted_status" <<<"$screen" || fail "Ctrl-C should end the run with status $interrupted_status"
if grep -qE 'lines|left' <<<"$screen"; then fail "the status line left text behind"; fi
# The interruption follows the banner's last rule directly: no stale row.
# (Wine's console breaks long rows itself, so the rule may end in a row of
# its own.)
before=$(grep -B1 -E "^Interrupted by $interrupted_by after [0-9]+ of " <<<"$screen" | head -n 1) ||
    fail "no interruption message"
[[ "$before" =~ ^\*+$ ]] || fail "the row before the interruption is '$before', not the banner's rule"

# A real tvq.txt and Ctrl-C twice, 30 ms apart: the second ends the run
# at once, but not before the incomplete file is gone.
rm "$work/tvq.txt"
start 100 1000 1000 1000
wait_for 'lines/s' 300 || fail "no status line before the double Ctrl-C"
tmux send-keys -t "$session" C-c
sleep 0.03
tmux send-keys -t "$session" C-c
wait_for 'EXIT=' 100 || fail "a double Ctrl-C did not end the run"
grep -q "EXIT=$interrupted_status" <<<"$screen" || fail "a double Ctrl-C should end the run with status $interrupted_status"
[ ! -e "$work/tvq.txt" ] || fail "a double Ctrl-C left tvq.txt behind ($(stat -c %s "$work/tvq.txt") bytes)"
ln -s /dev/null "$work/tvq.txt"

# Standard error to a file: not a byte of progress.
if [ -z "$wrapper" ]; then
    (cd "$work" && "$tvq" 2147483647 3 > console.txt 2> errors.txt) || fail "status $? with standard error to a file"
    [ ! -s "$work/errors.txt" ] || fail "standard error got: $(head -c 200 "$work/errors.txt")"
    cmp -s "$work/console.txt" "$work/tvq.log" || fail "console and tvq.log differ"
fi
echo "status line: fits the terminal, erased after the run and on Ctrl-C, absent from files"
