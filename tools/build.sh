#!/usr/bin/env bash
# Builds meshtools and runs it.
#   tools/build.sh demo   build the three programs and list and convert a bundled example
#   tools/build.sh test   build and run the whole test suite: release, sanitizer and fuzz builds
# Installs the Debian packages it needs when they are missing (as root), or prints the
# one-line command that installs them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  demo) packages=(cmake g++ ninja-build pkg-config libncurses-dev) ;;
  test) packages=(cmake g++ ninja-build pkg-config libncurses-dev libgtest-dev tmux procps python3 jq clang libclang-rt-14-dev dpkg-dev groff-base
                  nlohmann-json3-dev assimp-utils)
        # The glTF validator runs on node: the node and npm that are there, else Debian's.
        command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
  *) echo "usage: tools/build.sh demo|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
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
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DMESHTOOLS_SANITIZE=ON -DMESHTOOLS_TESTS=ON \
  -DMESHTOOLS_GLTF_VALIDATOR="$validator"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

if [ -f fuzz/run.sh ]; then
  echo "== fuzz targets, short bounded runs"
  CXX=clang++ configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHTOOLS_FUZZ=ON -DMESHTOOLS_TESTS=OFF
  bash fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-60}"
fi
