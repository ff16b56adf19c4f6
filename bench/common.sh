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
# the elapsed wall-clock seconds. OUT is a new file each time: a file an
# earlier run left there is removed first, since writing over a file makes
# the system free its pages as well.
bench_seconds() {
  local out=$1 start end
  shift
  [ ! -f "$out" ] || rm -f "$out"
  start=$(date +%s%N)
  "$@" > "$out"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# bench_shorter T BEST: the shorter of two times in seconds; T when BEST is
# empty (the first of several runs).
bench_shorter() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { print (a < b ? a : b) }'; }

# bench_shortest_of_3 TIMER ARGS...: the shortest of three runs of TIMER,
# a command that prints the seconds it measured. On a machine that others
# use as well, the shortest run is the one least disturbed.
bench_shortest_of_3() {
  local best="" t i
  for i in 1 2 3; do
    t=$("$@")
    best=$(bench_shorter "$t" "$best")
  done
  echo "$best"
}

# bench_best_of_3 OUT CMD...: the shortest of three timed runs of CMD (see
# bench_seconds), in seconds.
bench_best_of_3() { bench_shortest_of_3 bench_seconds "$@"; }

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

# The file shapes every benchmark runs on, in order: $SHAPES, or both.
# friendly: genobj's default, polygons over nearby vertex entries with small
# values; hard: genobj --hard, corners spread over a 1 MB vertex table and
# values over the whole 32-bit range.
bench_shapes() { echo "${SHAPES:-friendly hard}"; }

# bench_genobj GENOBJ SHAPE OUT SIZE_MB [PLACEMENTS]: writes the file of that shape.
bench_genobj() {
  local genobj=$1 shape=$2
  shift 2
  case "$shape" in
    friendly) "$genobj" "$@" ;;
    hard) "$genobj" --hard "$@" ;;
    *) echo "unknown shape $shape (friendly or hard)" >&2; exit 1 ;;
  esac
}

# bench_tmpfs: a scratch directory in /dev/shm (tmpfs, where writing and
# flushing touch no disk), removed with $scratch; sets $ramdisk, or leaves it
# empty when there is none.
bench_tmpfs() {
  ramdisk=""
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    ramdisk=$(mktemp -d /dev/shm/meshtools-bench-XXXXXX)
    trap 'rm -rf "$scratch" "$ramdisk"' EXIT
  fi
}

# bench_timed_peak PEAK_FILE OUT CMD...: runs CMD with standard output to OUT,
# prints the elapsed seconds and writes its peak resident memory in KiB to
# PEAK_FILE.
bench_timed_peak() {
  local peak=$1 out=$2 start end
  shift 2
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$peak.raw" "$@" > "$out"
    tail -n 1 "$peak.raw" > "$peak"
  else
    python3 -c 'import resource, subprocess, sys
with open(sys.argv[2], "wb") as out:
    subprocess.run(sys.argv[3:], stdout=out, check=True)
with open(sys.argv[1], "w") as peak:
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=peak)' "$peak" "$out" "$@"
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
