#!/usr/bin/env bash
# Builds meshtools and runs it.
#   tools/build.sh demo   build the programs, list and convert a bundled example, export
#                         it to OBJ and the bundled track with its objects to glb
#   tools/build.sh test   build and run the whole test suite: release, sanitizer and fuzz builds
#   tools/build.sh windows  cross-build the Windows programs with mingw-w64 and run the test
#                           suite under wine, then compare their output with the native programs'
#   tools/build.sh release  build the native and the Windows programs and write the release
#                           artefacts into dist/ (tools/release.sh): the Debian package, the
#                           Windows zip, the Blender add-on's zip when there is one, SHA256SUMS
# Installs the Debian packages it needs when they are missing (as root), or prints the
# one-line command that installs them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  demo) packages=(cmake g++ ninja-build pkg-config libncurses-dev nlohmann-json3-dev) ;;
  test) packages=(cmake g++ ninja-build pkg-config libncurses-dev libgtest-dev tmux procps python3 jq clang dpkg-dev file groff-base lintian strace
                  nlohmann-json3-dev assimp-utils blender python3-numpy)
        # The glTF validator runs on node: the node and npm that are there, else Debian's.
        command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
  windows) packages=(cmake g++ ninja-build pkg-config libncurses-dev nlohmann-json3-dev g++-mingw-w64-x86-64 mingw-w64
                     wine wine64 googletest tmux dpkg-dev file) ;;
  release) packages=(cmake g++ ninja-build pkg-config libncurses-dev nlohmann-json3-dev dpkg-dev file
                     g++-mingw-w64-x86-64 mingw-w64) ;;
  *) echo "usage: tools/build.sh demo|test|windows|release" >&2; exit 2 ;;
esac

# apt waits up to ten minutes for another apt or dpkg to finish instead of failing.
apt=(apt-get -o DPkg::Lock::Timeout=600)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_missing() {  # packages...
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${apt[@]}" update -qq
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Install them with:"
    echo "  sudo ${apt[*]} install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
}

# The sanitizer and fuzzer runtimes of clang come in a package named after
# clang's major version (libclang-rt-14-dev for clang 14; in releases before
# that split, libclang-common-N-dev): that of the installed clang, else of the
# clang apt would install; nothing when neither is known yet.
clang_runtime_package() {
  local major
  major=$(clang -dumpversion 2>/dev/null) ||
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  major=${major%%.*}
  [ -n "$major" ] || return 0
  if installed "libclang-rt-$major-dev" || apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
    echo "libclang-rt-$major-dev"
  else
    echo "libclang-common-$major-dev"
  fi
}

if [ "$mode" = test ]; then
  runtime=$(clang_runtime_package)
  [ -z "$runtime" ] || packages+=("$runtime")
fi
install_missing "${packages[@]}"
if [ "$mode" = test ]; then
  # clang may have come just now, of another version than apt's guess.
  runtime=$(clang_runtime_package)
  [ -z "$runtime" ] || install_missing "$runtime"
fi

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMESHTOOLS_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

if [ "$mode" = demo ]; then
  configure_and_build build -DCMAKE_BUILD_TYPE=Release -DMESHTOOLS_TESTS=OFF
  echo "== meshlist examples/demo.3do"
  build/meshlist/meshlist examples/demo.3do
  echo
  mkdir -p build/demo && cp examples/cube.3do build/demo/
  echo "== meshconv cube.3do, then cube.3DV"
  build/meshconv/meshconv build/demo/cube.3do
  cat build/demo/cube.3DV
  echo
  echo "== meshconv --format obj cube.3do, then cube.obj (and its materials in cube.mtl)"
  build/meshconv/meshconv --format obj build/demo/cube.3do
  cat build/demo/cube.obj
  echo
  cp examples/track.3do examples/tree.3do examples/house.3do build/demo/
  echo "== meshplace --list track.3do: the objects the track places"
  build/meshplace/meshplace --list build/demo/track.3do
  echo
  echo "== meshconv --scene -o track.glb track.3do: the track with the objects it places"
  build/meshconv/meshconv --scene -o build/demo/track.glb build/demo/track.3do
  echo "build/demo/track.glb: $(wc -c <build/demo/track.glb) bytes, for Blender (File > Import > glTF 2.0)" \
    "or any glTF viewer"
  exit 0
fi

if [ "$mode" = release ]; then
  echo "== native build"
  configure_and_build build-release -DCMAKE_BUILD_TYPE=Release -DMESHTOOLS_TESTS=OFF
  echo "== Windows build (mingw-w64)"
  configure_and_build build-release-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DMESHTOOLS_TESTS=OFF
  rm -rf dist
  bash tools/release.sh build-release build-release-windows dist
  exit 0
fi

if [ "$mode" = windows ]; then
  # The native programs the Windows ones are compared with.
  configure_and_build build-native -DCMAKE_BUILD_TYPE=Release -DMESHTOOLS_TESTS=OFF
  # Wine in a prefix of the build's own. Its server and helper processes are
  # started here with their output to /dev/null, before any test: started by
  # the first test, they would hold that test's output pipe open and ctest
  # would wait on them. The server stays until the script ends.
  # Its server's socket goes into $TMPDIR, kept in the build as well.
  export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all TMPDIR="$PWD/build-windows/tmp"
  mkdir -p "$WINEPREFIX" "$TMPDIR"
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  wineboot -i </dev/null >/dev/null 2>&1
  echo "== Windows build (mingw-w64) and tests under wine"
  configure_and_build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DMESHTOOLS_TESTS=ON -DMESHTOOLS_NATIVE_BUILD="$PWD/build-native"
  # Now and then wine fails to start a program at all, under load: no
  # output, a failure within milliseconds. Such a test gets one more start;
  # a test that fails again fails the run.
  ctest --test-dir build-windows --no-tests=error --output-on-failure -j "$jobs" --repeat until-pass:2
  exit 0
fi

echo "== the Khronos glTF validator, into build/gltf-validator"
validator=$PWD/build/gltf-validator
if [ ! -d "$validator/node_modules/gltf-validator" ]; then
  mkdir -p "$validator"
  npm install --prefix "$validator" --no-audit --no-fund --loglevel=error gltf-validator >/dev/null
fi

echo "== release build and tests"
configure_and_build build -DCMAKE_BUILD_TYPE=Release -DMESHTOOLS_TESTS=ON -DMESHTOOLS_GLTF_VALIDATOR="$validator"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and tests"
# Optimised a little (-O1), as the sanitizers are meant to run: unoptimised,
# the tests take two and a half times the processor time.
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DMESHTOOLS_SANITIZE=ON \
  -DMESHTOOLS_TESTS=ON -DMESHTOOLS_GLTF_VALIDATOR="$validator"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

if [ -f fuzz/run.sh ]; then
  echo "== fuzz targets, short bounded runs"
  CXX=clang++ configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHTOOLS_FUZZ=ON -DMESHTOOLS_TESTS=OFF
  bash fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-60}"
fi
