#!/usr/bin/env bash
# The Debian package as a user gets it: `cpack -G DEB` in the build
# directory, the package unpacked into a scratch root with `dpkg -x`, the
# programs run from there and the manual pages rendered with groff, which
# must not warn; the package's copyright and changelog read as Debian's tools
# read them, and lintian finds no error and no warning in it.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION MESHLIST MESHCONV
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
version=$3
built_meshlist=$(realpath "$4")
built_meshconv=$(realpath "$5")

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file groff lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL: $tool is missing (Debian packages cmake, dpkg, dpkg-dev, file, groff-base, lintian)"
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/../support/checks.sh"

# Runs a program, keeping its standard output, standard error and status in
# $work/out, $work/err and $status.
run() {
    status=0
    "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

# A strict umask must not leak into the package's directories.
if ! (umask 077 && cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
debs=("$work"/package/*.deb)
check "one package made" "${#debs[@]}" "1"
deb=${debs[0]}
check "package file name" "$(basename "$deb")" "meshtools_${version}_$(dpkg --print-architecture).deb"

check "package name" "$(dpkg-deb -f "$deb" Package)" "meshtools"
check "package version" "$(dpkg-deb -f "$deb" Version)" "$version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libncursesw6; do
    [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: [$depends]"
done

modes=$(dpkg-deb -c "$deb" | awk '{ print $1, $NF }')
check "directory modes" "$(grep '^d' <<<"$modes" | grep -vc '^drwxr-xr-x ')" "0"
check "program modes" "$(grep -c '^-rwxr-xr-x ./usr/bin/mesh' <<<"$modes")" "4"
check "page modes" "$(grep -c '^-rw-r--r-- ./usr/share/man/man1/mesh.*\.1\.gz$' <<<"$modes")" "4"

root=$work/root
dpkg -x "$deb" "$root"
expected_files="./usr/bin/meshconv
./usr/bin/meshimport
./usr/bin/meshlist
./usr/bin/meshplace
./usr/share/doc/meshtools/changelog.gz
./usr/share/doc/meshtools/copyright
./usr/share/lintian/overrides/meshtools
./usr/share/man/man1/meshconv.1.gz
./usr/share/man/man1/meshimport.1.gz
./usr/share/man/man1/meshlist.1.gz
./usr/share/man/man1/meshplace.1.gz"
check "files in the package" "$(cd "$root" && find . -type f | LC_ALL=C sort)" "$expected_files"
for program in meshlist meshconv meshplace meshimport; do
    [ -x "$root/usr/bin/$program" ] || fail "$program is not executable"
done

# The installed programs are the built ones.
run "$root/usr/bin/meshlist"
check "meshlist without arguments: status" "$status" "3"
check "meshlist without arguments: message" "$(head -n 1 "$work/err")" "Usage: $root/usr/bin/meshlist 3dofile"
run "$root/usr/bin/meshlist" "$source/examples/track.3do"
check "meshlist track.3do: status" "$status" "0"
"$built_meshlist" "$source/examples/track.3do" >"$work/expected"
cmp -s "$work/out" "$work/expected" || fail "meshlist track.3do lists otherwise than the built meshlist"

mkdir "$work/installed" "$work/built"
cp "$source/examples/cube.3do" "$work/installed/"
cp "$source/examples/cube.3do" "$work/built/"
run "$root/usr/bin/meshconv" "$work/installed/cube.3do"
check "meshconv cube.3do: status" "$status" "0"
"$built_meshconv" "$work/built/cube.3do"
cmp -s "$work/installed/cube.3DV" "$work/built/cube.3DV" || fail "meshconv cube.3do converts otherwise than the built meshconv"

# The installed import reads back what the installed converter exported.
run "$root/usr/bin/meshconv" --format obj "$work/installed/cube.3do"
check "meshconv --format obj cube.3do: status" "$status" "0"
run "$root/usr/bin/meshimport" -o "$work/installed/again.3do" "$work/installed/cube.obj"
check "meshimport cube.obj: status" "$status" "0"
run "$root/usr/bin/meshconv" "$work/installed/again.3do"
check "meshconv again.3do: status" "$status" "0"
cmp -s "$work/installed/again.3DV" "$work/built/cube.3DV" || fail "cube.3do through OBJ converts otherwise than cube.3do"

run "$root/usr/bin/meshplace"
check "meshplace without arguments: status" "$status" "3"
check "meshplace without arguments: message" "$(head -n 1 "$work/err")" "Usage: meshplace trk3do 3dofile"

# Each page renders without a warning, as the page of its program.
for program in meshlist meshconv meshplace meshimport; do
    page=$root/usr/share/man/man1/$program.1.gz
    gzip -dc "$page" | groff -man -Tutf8 -ww >"$work/page" 2>"$work/warnings" \
        || fail "groff failed on $program.1"
    [ ! -s "$work/warnings" ] || fail "groff warns on $program.1: $(cat "$work/warnings")"
    grep -Eq "^ *$program +(-|−) " "$work/page" || fail "$program.1 has no NAME line for $program"
    grep -q "meshtools $version" "$work/page" || fail "$program.1 does not show the release $version"
done

# The options a text names: words that begin with one or two dashes.
options_in() { grep -oE -- '(^|[][ |,("])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | LC_ALL=C sort -u; }
# The options a page's synopsis and OPTIONS section name.
page_options() {
    gzip -dc "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' \
        | sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p; /^\.SH OPTIONS/,/^\.SH [^O]/p' | options_in
}

# A page documents the options its program has, no more and no fewer.
for program in meshlist meshconv meshplace meshimport; do
    run "$root/usr/bin/$program" --help
    check "$program --help: status" "$status" "0"
    help_options=$(options_in <"$work/out")
    [ -n "$help_options" ] || fail "$program --help names no option"
    check "$program: the options of its page and of --help" \
        "$(page_options "$root/usr/share/man/man1/$program.1.gz" | tr '\n' ' ')" "$(tr '\n' ' ' <<<"$help_options")"
    run "$root/usr/bin/$program" --version
    check "$program --version: status" "$status" "0"
    check "$program --version" "$(cat "$work/out")" "$program (meshtools) $version"
done

# The copyright file in the machine-readable format, its licence the text of
# LICENSE (indented by a space, an empty line as " .").
copyright=$root/usr/share/doc/meshtools/copyright
check "copyright format" "$(head -n 1 "$copyright")" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "copyright holder" "$(sed -n 's/^Copyright: //p' "$copyright")" \
    "$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")"
check "copyright licence" "$(grep -c '^License: Expat$' "$copyright")" "1"
sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -e 's/^ \.$//' -e 's/^ //' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" >"$work/licence-expected"
cmp -s "$work/licence" "$work/licence-expected" || fail "the copyright file's licence is not the text of LICENSE"

# The changelog, compressed, with the release as its latest entry.
gzip -dc "$root/usr/share/doc/meshtools/changelog.gz" >"$work/changelog"
check "changelog source" "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" "meshtools"
check "changelog release" "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" "$version"

# lintian: no error, no warning, and none of the notes that a hardening
# feature the build gives the programs (MESHTOOLS_HARDENING_FEATURES, words
# as lintian names them: pie relro bindnow fortify-functions) is missing.
if ! lintian --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>"$work/lintian-err"; then
    cat "$work/lintian" "$work/lintian-err"
    fail "lintian finds errors or warnings"
fi
! grep -E "(unused|mismatched)-override" "$work/lintian" || fail "lintian: an override no longer applies"
for feature in ${MESHTOOLS_HARDENING_FEATURES:-}; do
    ! grep "hardening-no-$feature " "$work/lintian" || fail "lintian: the programs lack $feature"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all package checks passed"
