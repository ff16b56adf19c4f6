#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on its corpus, all at once.
#   fuzz/run.sh BUILD_DIR SECONDS
# Seeds come from fuzz/corpus/<target>/ and are read only; what a run finds
# new goes to BUILD_DIR/corpus/<target>/, where the next run starts from it.
# Exits non-zero when any target found a crash, a sanitizer report or a hang,
# or when BUILD_DIR holds no fuzz target; the inputs that caused a failure
# are kept in BUILD_DIR/fuzz-findings/<target>/.
set -uo pipefail
build=$(cd "${1:?build dir}" && pwd) || exit 1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
pids=(); names=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus=$build/corpus/$name
  mkdir -p "$corpus" "$work/$name/artifacts"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  ( cd "$work/$name" && "$bin" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
      -max_len=65536 -artifact_prefix="$work/$name/artifacts/" "$corpus" "${seeds[@]}" > log 2>&1 ) &
  pids+=($!); names+=("$name")
done
if [ ${#pids[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz targets in $build/fuzz (configure the build with -DMESHTOOLS_FUZZ=ON and CXX=clang++)" >&2
  exit 1
fi
rc=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${names[$i]}: $(grep -E '^#[0-9]+' "$work/${names[$i]}/log" | tail -n 1) / $(grep '^Done' "$work/${names[$i]}/log")"
  else
    kept="$build/fuzz-findings/${names[$i]}"
    mkdir -p "$kept" && cp -r "$work/${names[$i]}/artifacts/." "$kept/"
    echo "${names[$i]}: FAILED"; tail -n 30 "$work/${names[$i]}/log"; echo "inputs kept in $kept:"; ls "$kept"; rc=1
  fi
done
exit $rc
