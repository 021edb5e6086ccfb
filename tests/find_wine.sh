#!/bin/sh
# Prints the Wine loader that runs a 64-bit tvq.exe, or nothing (status 1)
# when Wine is not installed; with --server, its wineserver. The one place
# that knows where they live: Debian 12 and Ubuntu ship
# /usr/lib/wine/wine64; newer Wine runs 64-bit programs with plain wine.
#   tests/find_wine.sh [--server]
for loader in /usr/lib/wine/wine64 /usr/lib/wine/wine "$(command -v wine64)" "$(command -v wine)"; do
    if [ -n "$loader" ] && [ -x "$loader" ]; then
        if [ "${1:-}" = --server ]; then
            for server in "$(dirname "$loader")/wineserver" "$(command -v wineserver)"; do
                if [ -n "$server" ] && [ -x "$server" ]; then
                    echo "$server"
                    exit 0
                fi
            done
            exit 1
        fi
        echo "$loader"
        exit 0
    fi
done
exit 1
