# Helpers shared by the benchmark scripts (sourced, not run).

# The build directory: $BUILD, or build/ at the top of the repository.
bench_build_dir() {
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  echo "${BUILD:-$top/build}"
}

# Fails unless every argument is an executable file.
bench_require() {
  local f
  for f in "$@"; do
    if [ ! -x "$f" ]; then
      echo "missing $f: build the project first (or set BUILD to the build directory)" >&2
      exit 1
    fi
  done
}

# A scratch directory that is removed when the script ends; sets $scratch.
bench_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/meshtools-bench-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# bench_seconds OUT CMD...: runs CMD with standard output to OUT and prints
# the elapsed wall-clock seconds.
bench_seconds() {
  local out=$1 start end
  shift
  start=$(date +%s%N)
  "$@" > "$out"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# bench_peak_kb OUT CMD...: runs CMD with standard output to OUT and prints
# its peak resident memory in KiB.
bench_peak_kb() {
  local out=$1
  shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$scratch/peak" "$@" > "$out"
    tail -n 1 "$scratch/peak"
  else
    python3 -c 'import resource, subprocess, sys
with open(sys.argv[1], "wb") as out:
    subprocess.run(sys.argv[2:], stdout=out, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$out" "$@"
  fi
}

# bench_ratio A B: A / B to two decimals.
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
