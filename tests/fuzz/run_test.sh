#!/usr/bin/env bash
# fuzz/run.sh on builds of its own: one without fuzz targets must fail; with
# stand-in targets (scripts taking the fuzzer's arguments) what a run adds to
# the corpus is kept in BUILD/corpus/<target> for the next run, and a target
# that fails makes the run fail with its findings kept.
# Usage: run_test.sh PATH-TO-FUZZ-RUN.SH
set -uo pipefail
run=$1
. "$(dirname "$0")/../support/checks.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# A build without fuzz targets.
mkdir -p "$work/plain/fuzz"
out=$(bash "$run" "$work/plain" 1 2>&1); status=$?
check "no targets: status" "$status" "1"
case "$out" in *"no fuzz targets in $work/plain/fuzz"*) ;; *) fail "no targets: message: [$out]" ;; esac
out=$(bash "$run" "$work/missing" 1 2>&1); status=$?
check "no build directory: status" "$status" "1"

# A stand-in target: adds one input to the corpus directory it is given
# first (after the options) and, when it sees a file named crash there,
# leaves an artifact and fails.
mkdir -p "$work/fake/fuzz"
cat > "$work/fake/fuzz/fuzz_fake" <<'SCRIPT'
#!/usr/bin/env bash
for a in "$@"; do
  case "$a" in
    -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;;
    -*) ;;
    *) corpus=$a; break ;;
  esac
done
run=$(( $(ls "$corpus" | wc -l) + 1 ))
echo "input $run" > "$corpus/input-$run"
echo "#$run DONE"; echo "Done $run runs"
if [ -f "$corpus/crash" ]; then echo boom > "${prefix}crash-1"; exit 1; fi
SCRIPT
chmod +x "$work/fake/fuzz/fuzz_fake"
out=$(bash "$run" "$work/fake" 1 2>&1); status=$?
check "first run: status" "$status" "0"
check "first run: corpus" "$(ls "$work/fake/corpus/fuzz_fake" | tr '\n' ' ')" "input-1 "
out=$(bash "$run" "$work/fake" 1 2>&1); status=$?
check "second run: status" "$status" "0"
check "second run starts from the first's corpus" "$(ls "$work/fake/corpus/fuzz_fake" | tr '\n' ' ')" "input-1 input-2 "
touch "$work/fake/corpus/fuzz_fake/crash"
out=$(bash "$run" "$work/fake" 1 2>&1); status=$?
check "failing target: status" "$status" "1"
case "$out" in *"fuzz_fake: FAILED"*) ;; *) fail "failing target: report: [$out]" ;; esac
check "failing target: findings kept" "$(cat "$work/fake/fuzz-findings/fuzz_fake/crash-1" 2>&1)" "boom"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all fuzz run checks passed"
