#!/usr/bin/env bash
# The release artefacts as a user gets them: tools/release.sh makes them from
# the native and the Windows build into a scratch folder; the checksums are
# checked, the Debian package and the Windows zip unpacked, and the programs
# in each run (the .exe under wine) on the bundled track, giving the native
# programs' bytes; all of them name the same release.
#   release_test.sh NATIVE_BUILD WINDOWS_BUILD SOURCE_DIR WINE...
set -uo pipefail
native=$(realpath "$1") windows=$(realpath "$2") source=$(realpath "$3")
shift 3
wine=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/support/checks.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
dist=$work/dist
if ! bash "$source/tools/release.sh" "$native" "$windows" "$dist" >"$work/release.log" 2>&1; then
    cat "$work/release.log"
    echo "FAIL: tools/release.sh"
    exit 1
fi

deb=meshtools_${version}_$(dpkg --print-architecture).deb
windows_zip=meshtools-$version-windows-x86_64.zip
expected="$deb SHA256SUMS $windows_zip"
if [ -d "$source/blender/meshtools_blender" ]; then
    expected="$deb SHA256SUMS meshtools_blender-$version.zip $windows_zip"
fi
check "the artefacts" "$(cd "$dist" && ls | LC_ALL=C sort | tr '\n' ' ')" "$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | tr '\n' ' ')"
check "the files SHA256SUMS covers" "$(awk '{ print $2 }' "$dist/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')" \
    "$(cd "$dist" && ls | grep -vx SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artefacts"

# What the native programs give: the listing of the track and its scene.
mkdir "$work/expected"
cp "$source"/examples/{track,tree,house}.3do "$work/expected/"
(cd "$work/expected" && "$native/meshlist/meshlist" track.3do >listing &&
    "$native/meshconv/meshconv" --scene -o scene.glb track.3do 2>/dev/null) || fail "the native programs fail on the track"

# Runs the programs of one artefact: each --version names the release, and
# meshlist and meshconv give the native bytes on the track.
check_programs() {  # artefact, program directory, extension, runner...
    local artefact=$1 dir=$2 ext=$3 program out
    shift 3
    for program in "${programs[@]}"; do
        out=$("$@" "$dir/$program$ext" --version 2>&1 </dev/null)
        check "$artefact: $program --version" "$out" "$program (meshtools) $version"
    done
    mkdir "$work/$artefact"
    cp "$source"/examples/{track,tree,house}.3do "$work/$artefact/"
    (cd "$work/$artefact" && "$@" "$dir/meshlist$ext" track.3do >listing 2>/dev/null </dev/null &&
        "$@" "$dir/meshconv$ext" --scene -o scene.glb track.3do 2>/dev/null </dev/null) ||
        fail "$artefact: the programs fail on the track"
    cmp -s "$work/$artefact/listing" "$work/expected/listing" || fail "$artefact: meshlist lists the track otherwise"
    cmp -s "$work/$artefact/scene.glb" "$work/expected/scene.glb" || fail "$artefact: meshconv --scene writes another glb"
}

# The Debian package: its programs are the ones the Windows zip must hold.
dpkg -x "$dist/$deb" "$work/deb-root" || fail "dpkg -x $deb"
check "$deb: its version" "$(dpkg-deb -f "$dist/$deb" Version)" "$version"
mapfile -t programs < <(cd "$work/deb-root/usr/bin" && ls)
[ "${#programs[@]}" -gt 0 ] || fail "$deb holds no program"
check_programs deb "$work/deb-root/usr/bin" "" env

# The Windows zip: one folder with the .exe of every packaged program, the
# README and the licence as Windows text (CR LF).
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$dist/$windows_zip") || fail "$windows_zip does not unpack"
check "$windows_zip: its folder" "$(cd "$work/zip" && ls)" "meshtools-$version"
folder=$work/zip/meshtools-$version
check "$windows_zip: its files" "$(cd "$folder" && ls | LC_ALL=C sort | tr '\n' ' ')" \
    "$( (printf '%s.exe\n' "${programs[@]}"; echo LICENSE.txt; echo README.txt) | LC_ALL=C sort | tr '\n' ' ')"
for text in README LICENSE; do
    source_file=$source/$text
    [ "$text" = README ] && source_file=$source/README.md
    sed 's/$/\r/' "$source_file" | cmp -s - "$folder/$text.txt" || fail "$windows_zip: $text.txt is not $text with CR LF line ends"
done
check_programs windows "$folder" .exe "${wine[@]}"

# The Blender add-on: the package folder with the licence, without compiled
# Python.
if [ -d "$source/blender/meshtools_blender" ]; then
    mkdir "$work/addon"
    (cd "$work/addon" && cmake -E tar xf "$dist/meshtools_blender-$version.zip") || fail "the add-on zip does not unpack"
    check "add-on zip: its folder" "$(cd "$work/addon" && ls)" "meshtools_blender"
    [ -f "$work/addon/meshtools_blender/__init__.py" ] || fail "the add-on zip has no meshtools_blender/__init__.py"
    cmp -s "$work/addon/meshtools_blender/LICENSE" "$source/LICENSE" || fail "the add-on zip lacks the licence"
    [ -z "$(find "$work/addon" -name __pycache__ -o -name '*.pyc')" ] || fail "the add-on zip holds compiled Python"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all release checks passed: $(cd "$dist" && ls | tr '\n' ' ')"
