#!/usr/bin/env bash
# Builds and runs tvq's tests, stage by stage, stopping at the first
# failure:
#   tests/run_all.sh              every stage, in this order
#   tests/run_all.sh STAGE...     only the stages named
# The stages:
#   setup      installs what the other stages need and the machine lacks
#              (Debian or Ubuntu: apt-get as root; otherwise it prints the
#              line to run); a machine that has everything needs nothing
#   windows    tvq.exe cross-built with MinGW-w64, in build-windows
#   release    unit and end-to-end tests of the release build, in
#              build-release, with the same end-to-end tests against tvq.exe
#              under Wine when the windows stage has built one; parts run by
#              GNU parallel and by a Slurm job array
#   packages   the Debian package and the Windows zip made from clean builds,
#              installed or unpacked, used and removed (tests/package_test.sh)
#   sanitized  the Linux suite again, built with clang under AddressSanitizer
#              and UndefinedBehaviorSanitizer, in build-sanitized
#   fuzz       the libFuzzer target for TVQ_FUZZ_SECONDS seconds (default
#              60), in build-fuzz
# Every stage builds into a folder of its own, apart from the quick start's
# build/ and the benchmark's, so that no cached compiler or sanitizer choice
# carries over. Under CI (CI=true, 1 or yes) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(setup windows release packages sanitized fuzz)
jobs=$(nproc)
fuzz_seconds=${TVQ_FUZZ_SECONDS:-60}
case "${CI:-}" in
    true | TRUE | True | 1 | yes) werror=-DTVQ_WERROR=ON ;;
    *) werror=-DTVQ_WERROR=OFF ;;
esac

stage() { printf '\n==== %s ====\n' "$*"; }

# ---- setup ------------------------------------------------------------------
# What the stages need, each found by what it puts on the machine, with the
# Debian package that brings it.
have_gtest() { [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ]; }
have_clang_runtime() {
    command -v clang > /dev/null && [ -f "$(clang -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] &&
        [ -f "$(clang -print-file-name=libclang_rt.asan-x86_64.a)" ]
}
have_command() { command -v "$1" > /dev/null || [ -x "/usr/sbin/$1" ]; }
have_wine() { tests/find_wine.sh > /dev/null; }

available() { apt-cache show "$1" > /dev/null 2>&1; }
# Package names that differ between releases, read from the package lists:
# clang's sanitizer and fuzzer runtimes are a package of their own on newer
# releases (libclang-rt-dev, or libclang-rt-N-dev for the default clang-N)
# and part of libclang-common-N-dev, which clang brings, on older ones;
# Wine's 64-bit loader is wine64 where that package exists.
clang_runtime_package() {
    local major
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    if available libclang-rt-dev; then
        echo libclang-rt-dev
    elif [ -n "$major" ] && available "libclang-rt-$major-dev"; then
        echo "libclang-rt-$major-dev"
    else
        echo clang
    fi
}
wine_package() { if available wine64; then echo wine64; else echo wine; fi; }

# Prints "check package" for every need that is not met.
unmet_needs() {
    have_command cmake || echo "cmake"
    have_command make || echo "make"
    have_command g++ || echo "g++"
    have_command clang++ || echo "clang"
    have_clang_runtime || clang_runtime_package
    have_gtest || echo "libgtest-dev"
    have_command tmux || echo "tmux"
    have_command man || echo "man-db"
    have_command x86_64-w64-mingw32-g++-posix || echo "g++-mingw-w64-x86-64-posix"
    have_wine || wine_package
    have_command dpkg-shlibdeps || echo "dpkg-dev"   # the package's dependencies, worked out
    have_command file || echo "file"                 # by CPack with these two
    have_command parallel || echo "parallel"
    have_command bindfs || echo "bindfs"   # a file system without unnamed files (FUSE)
    have_command mkfs.xfs || echo "xfsprogs"   # a file system whose copies share blocks
    have_command slurmctld || echo "slurm-wlm"
    have_command munged || echo "munge"
}

run_setup() {
    stage "setup: what the tests need"
    local missing
    missing=$(unmet_needs | sort -u | xargs)
    if [ -z "$missing" ]; then
        echo "everything is here; Wine: $(tests/find_wine.sh)"
        return
    fi
    if ! command -v apt-get > /dev/null; then
        echo "The tests need what these Debian packages bring: $missing"
        echo "This machine has no apt-get: install their equivalents by hand, then run this again."
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "The tests need packages this machine lacks. Install them, then run this again:"
        echo "    sudo apt-get install -y $missing"
        exit 1
    fi
    echo "installing: $missing"
    apt-get update -q
    missing=$(unmet_needs | sort -u | xargs)   # names now read from fresh package lists
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
    missing=$(unmet_needs | sort -u | xargs)
    if [ -n "$missing" ]; then
        echo "still missing after the install: $missing"
        exit 1
    fi
    echo "everything is here; Wine: $(tests/find_wine.sh)"
}

# ---- windows ----------------------------------------------------------------
run_windows() {
    stage "windows: cross-build tvq.exe"
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$werror"
    cmake --build build-windows -j "$jobs"
}

# ---- release ----------------------------------------------------------------
run_release() {
    stage "release: unit and end-to-end tests, Linux and Windows"
    local windows=()
    if [ -f build-windows/tvq.exe ] && wine=$(tests/find_wine.sh); then
        windows=(-DTVQ_WINDOWS_EXE="$PWD/build-windows/tvq.exe" -DTVQ_WINE="$wine")
    else
        echo "no build-windows/tvq.exe (the windows stage makes it) or no Wine: the Windows tests are left out"
        windows=(-DTVQ_WINDOWS_EXE=)
    fi
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release "$werror" "${windows[@]}"
    cmake --build build-release -j "$jobs"
    ctest --test-dir build-release -j "$jobs" --output-on-failure
}

# ---- packages ---------------------------------------------------------------
run_packages() {
    stage "packages: the .deb and the Windows zip, made, used and removed"
    tests/package_test.sh
}

# ---- sanitized --------------------------------------------------------------
run_sanitized() {
    stage "sanitized: the Linux suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
    CXX=clang++ cmake -S . -B build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVQ_SANITIZE=ON \
        -DTVQ_WINDOWS_EXE= "$werror"
    cmake --build build-sanitized -j "$jobs"
    ctest --test-dir build-sanitized -j "$jobs" --output-on-failure
}

# ---- fuzz -------------------------------------------------------------------
run_fuzz() {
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
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for name in "${stages[@]}"; do
    case " ${all_stages[*]} " in
        *" $name "*) ;;
        *)
            echo "no stage '$name'; the stages are: ${all_stages[*]}"
            exit 2
            ;;
    esac
done
for name in "${stages[@]}"; do
    "run_$name"
done
echo
echo "passed: ${stages[*]}"
