#!/usr/bin/env bash
# Builds and runs every test of tvq, stopping at the first failure:
#   setup      installs what the tests need and the machine lacks (Debian or
#              Ubuntu: apt-get as root; otherwise prints the line to run)
#   windows    tvq.exe cross-built with MinGW-w64
#   release    unit and end-to-end tests of the release build, and the same
#              end-to-end tests against tvq.exe under Wine (ctest -j)
#   packages   the Debian package and the Windows zip made from clean builds,
#              installed or unpacked, used and removed (tests/package_test.sh)
#   sanitized  the Linux suite again, built with clang under AddressSanitizer
#              and UndefinedBehaviorSanitizer
#   fuzz       the libFuzzer target for TVQ_FUZZ_SECONDS seconds (default 60)
# Under CI (CI=true, 1 or yes) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${TVQ_FUZZ_SECONDS:-60}
case "${CI:-}" in
    true | TRUE | True | 1 | yes) werror=-DTVQ_WERROR=ON ;;
    *) werror=-DTVQ_WERROR=OFF ;;
esac

stage() { printf '\n==== %s ====\n' "$*"; }

# ---- setup ------------------------------------------------------------------
stage "setup: what the tests need"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
available() { apt-cache show "$1" > /dev/null 2>&1; }

# Names that differ between releases, found from the package lists: clang's
# sanitizer and fuzzer runtimes are a package of their own on newer releases
# (libclang-rt-dev, or libclang-rt-N-dev for the default clang-N) and part
# of libclang-common-N-dev, which clang brings, on older ones; Wine's 64-bit
# loader is wine64 where that package exists.
release_packages() {
    local major
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    if available libclang-rt-dev; then
        echo libclang-rt-dev
    elif [ -n "$major" ] && available "libclang-rt-$major-dev"; then
        echo "libclang-rt-$major-dev"
    fi
    if available wine64; then echo wine64; else echo wine; fi
}

if ! command -v dpkg-query > /dev/null || ! command -v apt-get > /dev/null; then
    echo "This script installs what the tests need with apt-get (Debian or Ubuntu), which this machine lacks."
    echo "Install by hand: CMake, make, g++, clang with its sanitizer and fuzzer runtimes, GoogleTest,"
    echo "tmux, man, the MinGW-w64 cross compiler (x86_64-w64-mingw32-g++-posix) and Wine; then run"
    echo "the stages by hand as this script does."
    exit 1
fi
# dpkg-dev and file: CPack works out the Debian package's dependencies with
# dpkg-shlibdeps, and finds the binaries to look at with file.
packages=(cmake make g++ clang libgtest-dev tmux man-db g++-mingw-w64-x86-64-posix dpkg-dev file)
missing_packages() {
    local p
    for p in "${packages[@]}" $(release_packages); do
        installed "$p" || echo "$p"
    done
}
missing=$(missing_packages | xargs)
if [ -n "$missing" ] && [ "$(id -u)" -eq 0 ]; then
    echo "installing: $missing"
    apt-get update -q
    missing=$(missing_packages | xargs)   # names now read from fresh package lists
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
    missing=$(missing_packages | xargs)
fi
if [ -n "$missing" ]; then
    echo "The tests need packages this machine lacks. Install them, then run this again:"
    echo "    sudo apt-get install -y $missing"
    exit 1
fi
wine=$(tests/find_wine.sh) || { echo "Wine is installed but no loader was found"; exit 1; }
echo "everything is here; Wine: $wine"

# ---- windows ----------------------------------------------------------------
stage "windows: cross-build tvq.exe"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$werror"
cmake --build build-windows -j "$jobs"

# ---- release ----------------------------------------------------------------
stage "release: unit and end-to-end tests, Linux and Windows"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$werror" \
      -DTVQ_WINDOWS_EXE="$PWD/build-windows/tvq.exe" -DTVQ_WINE="$wine"
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

# ---- packages ---------------------------------------------------------------
stage "packages: the .deb and the Windows zip, made, used and removed"
tests/package_test.sh

# ---- sanitized --------------------------------------------------------------
stage "sanitized: the Linux suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVQ_SANITIZE=ON "$werror"
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize -j "$jobs" --output-on-failure

# ---- fuzz -------------------------------------------------------------------
stage "fuzz: ${fuzz_seconds}s of libFuzzer"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVQ_FUZZ=ON "$werror"
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/corpus
# libFuzzer reports every new input; keep that in a file and show its end.
if ! (cd build-fuzz && ./input_fuzzer -max_total_time="$fuzz_seconds" -print_final_stats=1 corpus > fuzz.log 2>&1); then
    tail -n 60 build-fuzz/fuzz.log
    echo "fuzz: a finding; the failing input was written to build-fuzz/"
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz.log || tail -n 3 build-fuzz/fuzz.log

echo
echo "all stages passed: setup, windows, release, packages, sanitized, fuzz"
