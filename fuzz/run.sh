#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on its corpus, all at once.
#   fuzz/run.sh BUILD_DIR SECONDS
# Seeds come from fuzz/corpus/<target>/; new inputs go to a scratch copy.
# Exits non-zero when any target found a crash, a sanitizer report or a hang;
# the inputs that caused it are kept in BUILD_DIR/fuzz-findings/<target>/.
set -uo pipefail
build=$(cd "${1:?build dir}" && pwd); seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
pids=(); names=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/$name/corpus/"
  ( cd "$work/$name" && "$bin" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
      -max_len=65536 -artifact_prefix="$work/$name/artifacts/" corpus > log 2>&1 ) &
  pids+=($!); names+=("$name")
done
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
