#!/usr/bin/env bash
# Builds what the benchmark needs (release tvq; the write floor, the
# straightforward walk and the peak-memory helper; tvq.exe when the
# MinGW-w64 cross compiler and Wine are here), each in a build folder of
# the benchmark's own, and prints the tables. Extra arguments go to
# bench/run.py (--sections table,sync,parts,join,shuffle,cover; --only W1,W2; --quiet;
# --rounds N).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench/tvq -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-bench/tvq -j "$(nproc)" --target tvq > /dev/null
cmake -S bench -B build-bench/helpers > /dev/null
cmake --build build-bench/helpers -j "$(nproc)" > /dev/null
wine_exe=()
if command -v x86_64-w64-mingw32-g++-posix > /dev/null && wine=$(tests/find_wine.sh); then
    # The toolchain is given only when the folder is first configured.
    toolchain=()
    [ -f build-bench/windows/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    cmake -S . -B build-bench/windows "${toolchain[@]}" > /dev/null
    cmake --build build-bench/windows -j "$(nproc)" > /dev/null
    wine_exe=(--wine-exe build-bench/windows/tvq.exe --wine "$wine")
else
    echo "no MinGW-w64 cross compiler or Wine: the W1 run under Wine is left out"
fi
# The peers of tvq --cover, where they are: PICT's binary in ../shared/peers
# (or TVQ_PICT), covertable installed with npm into TVQ_COVERTABLE (a
# node_modules folder); each is left out when missing.
peers=()
pict=${TVQ_PICT:-../shared/peers/pict}
[ -x "$pict" ] && peers+=(--pict "$(realpath "$pict")")
[ -n "${TVQ_COVERTABLE:-}" ] && peers+=(--covertable "$(realpath "$TVQ_COVERTABLE")")
exec python3 bench/run.py build-bench/tvq build-bench/helpers "${wine_exe[@]}" "${peers[@]}" "$@"
