#!/usr/bin/env bash
# Builds what the benchmark needs (release tvq; the write floor, the
# straightforward walk and the peak-memory helper; tvq.exe when the
# MinGW-w64 cross compiler and Wine are here) and prints the table. Extra
# arguments go to bench/run.py.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j "$(nproc)" --target tvq > /dev/null
cmake -S bench -B build-bench > /dev/null
cmake --build build-bench -j "$(nproc)" > /dev/null
wine_exe=()
if command -v x86_64-w64-mingw32-g++-posix > /dev/null && wine=$(tests/find_wine.sh); then
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake > /dev/null
    cmake --build build-windows -j "$(nproc)" > /dev/null
    wine_exe=(--wine-exe build-windows/tvq.exe --wine "$wine")
else
    echo "no MinGW-w64 cross compiler or Wine: the W1 run under Wine is left out"
fi
exec python3 bench/run.py build build-bench "${wine_exe[@]}" "$@"
