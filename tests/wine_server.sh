#!/usr/bin/env bash
# One Wine server for every test that runs tvq.exe, up from the first to
# the last, rather than one started by each run and ended soon after it:
# with several runs at once, a run could start while the server of the
# last was on its way out. Started in the foreground of a process of its
# own (setsid, so that ctest does not wait for it), and stopped by the
# process id it leaves in PIDFILE.
#   tests/wine_server.sh start WINE PREFIX PIDFILE   sets the prefix up, then starts the server
#   tests/wine_server.sh stop PIDFILE PREFIX
set -euo pipefail
case "${1:-}" in
start)
    wine=$2 prefix=$3 pidfile=$4
    server=$(dirname "$0")/find_wine.sh
    server=$("$server" --server)
    export WINEPREFIX=$prefix WINEDEBUG=-all
    # Wine sets a prefix up on its first start, and says so: once, here.
    "$wine" cmd /c exit 0 > /dev/null 2>&1 || true
    "$server" -w   # until the setting-up server has gone
    setsid "$server" -f -p < /dev/null > /dev/null 2>&1 &
    echo $! > "$pidfile"
    # Ready once a client reaches it.
    "$wine" cmd /c exit 0 > /dev/null 2>&1
    ;;
stop)
    pidfile=$2 prefix=$3
    if [ -f "$pidfile" ]; then
        pid=$(cat "$pidfile")
        # The server ends its clients first (the services Wine starts on its
        # own, winedevice.exe, outlive a server that is merely killed, and
        # spin), then itself; the process id makes sure it went.
        server=$("$(dirname "$0")/find_wine.sh" --server) || server=
        if [ -n "$server" ] && kill -0 "$pid" 2> /dev/null; then
            WINEPREFIX=$prefix "$server" -k 2> /dev/null || true
        fi
        kill "$pid" 2> /dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        rm -f "$pidfile"
    fi
    ;;
*)
    echo "usage: $0 start WINE PREFIX PIDFILE | stop PIDFILE PREFIX" >&2
    exit 2
    ;;
esac
