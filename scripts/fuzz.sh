#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan) and runs each for a bounded
# time, starting from its seed corpus in tests/fuzz/corpus/<name>/. New inputs go to
# <build>/corpus/<name>/ (never into the repository); a crashing input is written to
# <build>/artifacts/<name>/ and fails the script. Add it to tests/fuzz/corpus/<name>/ as a
# regression case once the fault is fixed.
# Usage: scripts/fuzz.sh [--ci] [--time SECONDS] [name ...]
#   --ci        60 s per fuzzer, the process fuzzer at the two cheapest sample rates only
#   --time S    seconds per fuzzer (default 300)
#   names       fuzz_state fuzz_params fuzz_process (default: all)
# FUZZ_BUILD_DIR (default build-fuzz), JOBS (default nproc). Extra libFuzzer flags: FUZZ_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

secs=300
ci=false
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=true; secs=60 ;;
    --time) secs=$2; shift ;;
    fuzz_state|fuzz_params|fuzz_process) names+=("$1") ;;
    *) echo "usage: $0 [--ci] [--time SECONDS] [fuzz_state|fuzz_params|fuzz_process ...]" >&2
       exit 2 ;;
  esac
  shift
done
[ ${#names[@]} -gt 0 ] || names=(fuzz_state fuzz_params fuzz_process)
DIR=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
JOBS=${JOBS:-$(nproc)}

cmake --preset fuzz -B "$DIR" >/dev/null
cmake --build "$DIR" -j "$JOBS" --target "${names[@]}"

# Per fuzzer: longest input, and the time one input may take (the process fuzzer runs up to
# 12000 frames of the circuit per input).
flags_for() {
  case "$1" in
    fuzz_state) echo "-max_len=4096 -timeout=20" ;;
    fuzz_params) echo "-max_len=256 -timeout=10" ;;
    fuzz_process) echo "-max_len=4096 -timeout=120 -rss_limit_mb=4096" ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
if $ci; then export KESTREL_FUZZ_RATES=${KESTREL_FUZZ_RATES:-2}; fi

status=0
for n in "${names[@]}"; do
  work="$DIR/corpus/$n"
  art="$DIR/artifacts/$n"
  mkdir -p "$work" "$art"
  log="$DIR/$n.log"
  echo "== $n: ${secs} s"
  # shellcheck disable=SC2046
  if "$DIR/tests/fuzz/$n" $(flags_for "$n") -max_total_time="$secs" -print_final_stats=1 \
       -artifact_prefix="$art/" ${FUZZ_FLAGS:-} "$work" "$ROOT/tests/fuzz/corpus/$n" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
    echo "   ok: ${runs:-?} executions, ${cov:-no coverage line}, corpus $(ls "$work" | wc -l) files"
  else
    status=1
    echo "   FAILED (log: $log, input: $(ls -t "$art" | head -1))"
    grep -m1 -A25 'ERROR\|INVARIANT BROKEN\|runtime error' "$log" || tail -30 "$log"
  fi
done
# CPU time of the whole run (shell, then children): for estimates on other machines.
times
exit $status
