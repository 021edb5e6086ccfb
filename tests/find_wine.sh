#!/bin/sh
# Prints the Wine loader that runs a 64-bit tvq.exe, or nothing (status 1)
# when Wine is not installed. The one place that knows where it lives:
# Debian 12 and Ubuntu ship /usr/lib/wine/wine64; newer Wine runs 64-bit
# programs with plain wine.
for loader in /usr/lib/wine/wine64 /usr/lib/wine/wine "$(command -v wine64)" "$(command -v wine)"; do
    if [ -n "$loader" ] && [ -x "$loader" ]; then
        echo "$loader"
        exit 0
    fi
done
exit 1
