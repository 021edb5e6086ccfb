#!/usr/bin/env bash
# Makes the Debian package and the Windows zip from clean builds, with the
# README's commands, and uses them as a user would:
#   version  a copy of the source with another version set in
#            CMakeLists.txt, built and installed: tvq --version and the
#            installed manual page both say that version.
#   deb      its copyright file in Debian's format, with LICENSE's text, and
#            its bash completion; installed with dpkg -i; tvq 3 2,
#            tvq --version, man tvq and the completion used from PATH in an
#            empty folder; removed with dpkg -r, which must leave none of its
#            files behind. Installing needs root, and a machine without a
#            tvq package of its own; otherwise it says so, and the
#            completion is tried from the unpacked package.
#   zip      LICENSE.txt in it, with CR LF; unpacked into an empty folder,
#            the tvq.exe in it run under Wine.
#   tests/package_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$(mktemp -d)
installed_here=
cleanup() {
    if [ -n "$installed_here" ]; then dpkg -r tvq > /dev/null 2>&1 || true; fi
    # Wine's server writes the prefix's registry as it goes away: it must be
    # gone before the folder is.
    if [ -n "${WINEPREFIX:-}" ] && server=$(tests/find_wine.sh --server); then "$server" -k 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

version=$(sed -n 's/^project(tvq VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
expected_lines=$(printf '%10d%10d\n' 1 1 1 2 2 1 2 2 3 1 3 2)

# Checks a run of "tvq 3 2" in folder $1 whose console went to console.txt,
# with line ends $2 ("" or "\r").
check_run() {
    local folder=$1 cr=$2
    [ "$(tr -d '\r' < "$folder/tvq.txt")" = "$expected_lines" ] || fail "wrong tvq.txt: $(head -c 300 "$folder/tvq.txt")"
    [ "$(grep -c $'\r$' "$folder/tvq.txt" || true)" = "$([ -n "$cr" ] && echo 6 || echo 0)" ] || fail "wrong line ends in tvq.txt"
    [ "$(head -n 1 "$folder/console.txt")" = "$(printf '%079d' 0 | tr 0 '*')$cr" ] || fail "no banner"
    [ "$(tail -n 1 "$folder/console.txt")" = "Total 6 configurations$cr" ] || fail "no total: $(tail -n 1 "$folder/console.txt")"
    cmp -s "$folder/console.txt" "$folder/tvq.log" || fail "tvq.log differs from the console"
}

# Checks that file $1 is a copyright file in Debian's machine-readable format
# that puts every file under LICENSE's copyright line and its text.
check_copyright() {
    local file=$1
    # Paragraphs of "Field: value" lines and continuation lines that begin
    # with a space, set apart by blank lines.
    if grep -nvE '^$|^[A-Za-z][A-Za-z0-9-]*:( |$)|^ ' "$file"; then fail "$file: the lines above are no field"; fi
    [ "$(head -n 1 "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$file does not open with the format's Format line"
    grep -qx 'Files: \*' "$file" || fail "$file has no 'Files: *'"
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$file" || fail "$file has not LICENSE's copyright line"
    grep -qx 'License: Expat' "$file" || fail "$file has no 'License: Expat'"
    # The text under License, indentation and " ." taken off, against
    # LICENSE's after its copyright line.
    sed -n '/^License: Expat$/,/^$/p' "$file" | sed '1d; /^$/d; s/^ //; s/^\.$//' > "$work/licence-text"
    sed '1,/^Copyright (c) /d' LICENSE | sed '/./,$!d' > "$work/licence-expected"
    cmp -s "$work/licence-text" "$work/licence-expected" ||
        fail "$file's licence text is not LICENSE's: $(diff "$work/licence-expected" "$work/licence-text" | head -n 5)"
}

# ---- version ----------------------------------------------------------------
# The copy takes the files git knows and those it would add, so that what
# is being changed is tried too, and none of the build folders.
scratch_version=9.8.7
[ "$version" != "$scratch_version" ] || scratch_version=9.8.8
mkdir "$work/version-source" "$work/version-run"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do if [ -e "$path" ]; then printf '%s\0' "$path"; fi; done |
    tar --null -T - -cf - | tar -C "$work/version-source" -xf -
sed -i "s/^project(tvq VERSION [0-9.]* /project(tvq VERSION $scratch_version /" "$work/version-source/CMakeLists.txt"
grep -q "^project(tvq VERSION $scratch_version " "$work/version-source/CMakeLists.txt" ||
    fail "could not set the version in a copy of CMakeLists.txt"
cmake -S "$work/version-source" -B "$work/version-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build "$work/version-build" -j "$(nproc)" --target tvq > /dev/null
cmake --install "$work/version-build" --prefix "$work/version-prefix" > /dev/null
said=$(cd "$work/version-run" && "$work/version-prefix/bin/tvq" --version | tail -n 1)
[ "$said" = "tvq $scratch_version" ] || fail "with $scratch_version set, tvq --version said: $said"
page=$(MANWIDTH=80 man -l "$work/version-prefix/share/man/man1/tvq.1.gz" 2>&1) || fail "man -l failed: $page"
# In the page's footer and under --version.
[ "$(grep -c "tvq $scratch_version" <<<"$page")" -ge 2 ] || fail "with $scratch_version set, the manual page says: $(grep 'tvq [0-9]' <<<"$page")"
if grep -q "tvq $version" <<<"$page"; then fail "with $scratch_version set, the manual page still says tvq $version"; fi
echo "version: with $scratch_version set in CMakeLists.txt, tvq --version and the installed manual page say $scratch_version"

# ---- deb --------------------------------------------------------------------
cmake -S . -B "$work/deb-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build "$work/deb-build" -j "$(nproc)" --target package > /dev/null
deb="$work/deb-build/tvq_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/deb-build")"
dpkg-deb -f "$deb" Package Version Section Maintainer Depends Description > "$work/control"
grep -q '^Section: utils$' "$work/control" || fail "section is not utils"
grep -q '^Depends: .*libc6' "$work/control" || fail "no dependencies worked out from the binary"
echo "made $(basename "$deb"): $(grep '^Depends' "$work/control")"
dpkg-deb -x "$deb" "$work/unpacked-deb"
[ -f "$work/unpacked-deb/usr/share/doc/tvq/copyright" ] || fail "the package has no /usr/share/doc/tvq/copyright"
check_copyright "$work/unpacked-deb/usr/share/doc/tvq/copyright"
[ ! -e "$work/unpacked-deb/usr/share/doc/tvq/LICENSE" ] || fail "the package has a LICENSE beside its copyright file"
[ -f "$work/unpacked-deb/usr/share/bash-completion/completions/tvq" ] ||
    fail "the package has no /usr/share/bash-completion/completions/tvq"
completion_tried=

if [ "$(id -u)" -ne 0 ]; then
    echo "deb: NOT INSTALLED: dpkg -i needs root; the package was made and its control fields checked"
elif dpkg-query -W -f='${Status}' tvq 2>/dev/null | grep -q 'install ok installed'; then
    echo "deb: NOT INSTALLED: this machine has a tvq package of its own, which the test leaves alone"
else
    dpkg -i "$deb" > /dev/null
    installed_here=yes
    dpkg -L tvq > "$work/files"
    [ "$(command -v tvq)" = /usr/bin/tvq ] || fail "tvq is not /usr/bin/tvq on PATH"
    mkdir "$work/run" "$work/version"
    (cd "$work/run" && tvq 3 2 > console.txt) || fail "tvq 3 2 ended with status $?"
    check_run "$work/run" ""
    (cd "$work/version" && tvq --version > console.txt) || fail "tvq --version ended with status $?"
    [ "$(tail -n 1 "$work/version/console.txt")" = "tvq $version" ] || fail "tvq --version said: $(tail -n 1 "$work/version/console.txt")"
    [ "$(wc -l < "$work/version/console.txt")" = 1 ] || fail "tvq --version said more than its line"
    [ -z "$(ls -A "$work/version" | grep -vx console.txt)" ] || fail "tvq --version made a file: $(ls -A "$work/version")"
    rendered=$(MANWIDTH=80 man tvq 2> "$work/man-errors") || fail "man tvq failed"
    [ ! -s "$work/man-errors" ] || fail "man tvq says: $(cat "$work/man-errors")"
    grep -q '^NAME' <<<"$rendered" || fail "man tvq shows no NAME section"
    for wanted in /usr/bin/tvq /usr/share/man/man1/tvq.1.gz /usr/share/doc/tvq/README.md \
        /usr/share/doc/tvq/copyright /usr/share/bash-completion/completions/tvq; do
        grep -qx "$wanted" "$work/files" || fail "the package lacks $wanted"
    done
    bash tests/completion_test.sh /usr/share/bash-completion/completions/tvq || fail "the installed completion"
    completion_tried=yes
    dpkg -r tvq > /dev/null
    installed_here=
    while read -r path; do
        if [ -e "$path" ] && [ ! -d "$path" ]; then fail "dpkg -r left $path"; fi
    done < "$work/files"
    [ ! -e /usr/share/doc/tvq ] || fail "dpkg -r left /usr/share/doc/tvq"
    echo "deb: installed, ran tvq 3 2, tvq --version, man tvq and the completion, removed without a trace"
fi
if [ -z "$completion_tried" ]; then
    bash tests/completion_test.sh "$work/unpacked-deb/usr/share/bash-completion/completions/tvq" ||
        fail "the package's completion"
fi

# ---- zip --------------------------------------------------------------------
wine=$(tests/find_wine.sh) || fail "Wine is not installed"
cmake -S . -B "$work/zip-build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" > /dev/null
cmake --build "$work/zip-build" -j "$(nproc)" --target package > /dev/null
zip="$work/zip-build/tvq-$version-win64.zip"
[ -f "$zip" ] || fail "no $(basename "$zip")"
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
exe="$work/unzipped/tvq-$version-win64/tvq.exe"
[ -f "$exe" ] || fail "no tvq.exe in the zip"
[ -f "$work/unzipped/tvq-$version-win64/README.md" ] || fail "no README in the zip"
licence="$work/unzipped/tvq-$version-win64/LICENSE.txt"
[ -f "$licence" ] || fail "no LICENSE.txt in the zip"
[ "$(grep -c $'\r$' "$licence")" = "$(wc -l < "$licence")" ] || fail "LICENSE.txt in the zip has lines that do not end in CR LF"
tr -d '\r' < "$licence" | cmp -s - LICENSE || fail "LICENSE.txt in the zip is not the LICENSE"
mkdir "$work/wine-run" "$work/wine-version"
export WINEDEBUG=-all WINEPREFIX="$work/wine-prefix"
(cd "$work" && "$wine" "$exe" > /dev/null 2>&1) || true   # Wine sets its prefix up on the first start
(cd "$work/wine-run" && "$wine" "$exe" 3 2 > console.txt) || fail "tvq.exe 3 2 ended with status $?"
check_run "$work/wine-run" $'\r'
(cd "$work/wine-version" && "$wine" "$exe" --version > console.txt) || fail "tvq.exe --version ended with status $?"
[ "$(tail -n 1 "$work/wine-version/console.txt")" = "tvq $version"$'\r' ] || fail "tvq.exe --version said: $(tail -n 1 "$work/wine-version/console.txt")"
echo "zip: unpacked $(basename "$zip") and ran its tvq.exe under Wine"
