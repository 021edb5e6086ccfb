#!/usr/bin/env bash
# Builds and runs every test of tvq, stopping at the first failure:
#   windows    tvq.exe cross-built with MinGW-w64 (when it and Wine are here)
#   release    unit and end-to-end tests of the release build, and the same
#              end-to-end cases against tvq.exe under Wine
#   sanitized  the whole suite again, built with clang under AddressSanitizer
#              and UndefinedBehaviorSanitizer
#   fuzz       the libFuzzer target for TVQ_FUZZ_SECONDS seconds (default 60)
# Under CI (CI=true) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${TVQ_FUZZ_SECONDS:-60}
werror=-DTVQ_WERROR=${CI:+ON}
[ "$werror" = "-DTVQ_WERROR=" ] && werror=-DTVQ_WERROR=OFF
wine=/usr/lib/wine/wine64
passed=0
skipped=0

stage() { printf '\n==== %s ====\n' "$*"; }

windows_exe=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x "$wine" ]; then
    stage "windows: cross-build tvq.exe"
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$werror"
    cmake --build build-windows -j "$jobs"
    windows_exe=$PWD/build-windows/tvq.exe
    passed=$((passed + 1))
else
    stage "windows: SKIPPED"
    echo "The Windows end-to-end cases did not run: they need x86_64-w64-mingw32-g++-posix and $wine"
    echo "(apt-get install g++-mingw-w64-x86-64-posix mingw-w64 wine64)."
    skipped=$((skipped + 1))
fi

stage "release: unit and end-to-end tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$werror" -DTVQ_WINDOWS_EXE="$windows_exe"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure
passed=$((passed + 1))

compiler=clang++
command -v clang++ >/dev/null || compiler=g++
stage "sanitized: the suite under AddressSanitizer and UndefinedBehaviorSanitizer ($compiler)"
CXX=$compiler cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVQ_SANITIZE=ON "$werror"
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure
passed=$((passed + 1))

stage "fuzz: ${fuzz_seconds}s of libFuzzer"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVQ_FUZZ=ON "$werror"
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/corpus
# libFuzzer reports every new input; keep that in a file and show its end.
if ! (cd build-fuzz && ./fuzz_tvq -max_total_time="$fuzz_seconds" -print_final_stats=1 corpus > fuzz.log 2>&1); then
    tail -n 60 build-fuzz/fuzz.log
    echo "fuzz: a finding; the failing input was written to build-fuzz/"
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz.log || tail -n 3 build-fuzz/fuzz.log
passed=$((passed + 1))

echo
echo "stages: $passed passed, 0 failed, $skipped skipped"
