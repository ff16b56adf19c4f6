#!/usr/bin/env bash
# Makes the release artefacts from a native and a Windows build of the same
# sources (`tools/build.sh release` makes both builds and calls this):
#   tools/release.sh NATIVE_BUILD WINDOWS_BUILD OUT_DIR
# OUT_DIR, new or empty, gets
#   meshtools_VERSION_ARCH.deb              the Debian package (cpack in NATIVE_BUILD)
#   meshtools-VERSION-windows-x86_64.zip    a folder meshtools-VERSION with the
#                                           programs the Windows build installs,
#                                           README.txt and LICENSE.txt
#   meshtools_blender-VERSION.zip           the Blender add-on, when the sources
#                                           have blender/meshtools_blender, with
#                                           the licence
#   SHA256SUMS                              the checksums of the others
# The release number is the project's version, which both builds must have.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: tools/release.sh NATIVE_BUILD WINDOWS_BUILD OUT_DIR" >&2
    exit 2
fi
source=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath "$1")
windows=$(realpath "$2")
out=$3

die() { echo "release.sh: $*" >&2; exit 1; }

# The project version a configured build has.
build_version() {  # build dir
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null
}
version=$(build_version "$native")
[ -n "$version" ] || die "$native is no configured build"
[ "$(build_version "$windows")" = "$version" ] ||
    die "$windows is not a build of release $version"

if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
    die "$out is not empty"
fi
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A text file as Windows editors expect it: CR LF line ends.
windows_text() {  # from to
    sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"
}

# Zips the folder NAME of the directory DIR into ZIP.
zip_folder() {  # dir name zip
    (cd "$1" && cmake -E tar cf "$3" --format=zip "$2")
}

echo "== the Debian package"
(cd "$native" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; die "cpack failed"; }
mv "$work"/deb/*.deb "$out/"

echo "== the Windows zip"
windows_name=meshtools-$version-windows-x86_64
cmake --install "$windows" --prefix "$work/windows-install" >/dev/null
folder=$work/windows/meshtools-$version
mkdir -p "$folder"
programs=("$work"/windows-install/bin/*.exe)
[ -e "${programs[0]}" ] || die "$windows installs no Windows program"
cp "${programs[@]}" "$folder/"
windows_text "$source/README.md" "$folder/README.txt"
windows_text "$source/LICENSE" "$folder/LICENSE.txt"
zip_folder "$work/windows" "meshtools-$version" "$out/$windows_name.zip"

if [ -d "$source/blender/meshtools_blender" ]; then
    echo "== the Blender add-on"
    mkdir -p "$work/blender"
    cp -r "$source/blender/meshtools_blender" "$work/blender/"
    find "$work/blender" \( -name __pycache__ -o -name '*.pyc' \) -prune -exec rm -rf {} +
    [ -e "$work/blender/meshtools_blender/LICENSE" ] || cp "$source/LICENSE" "$work/blender/meshtools_blender/"
    zip_folder "$work/blender" meshtools_blender "$out/meshtools_blender-$version.zip"
fi

(cd "$out" && sha256sum -- *.deb *.zip >SHA256SUMS)
echo "== $out"
(cd "$out" && ls -l)
