#!/usr/bin/env bash
# Builds the tree with the sanitizers and runs the tests under them:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer with leak checking (preset "asan"): the
#         whole suite except the tests labelled heavy (model_behaviour_tests,
#         dk_equivalence_tests) and kestrel (render_kestrel), which run minutes of circuit time
#         and take ten times longer under ASan without reaching any code the others miss.
#   tsan  ThreadSanitizer (preset "tsan"): the tests labelled threaded.
# Usage: scripts/check-sanitizers.sh [--ci] [asan] [tsan]     (default: both; --ci: asan)
# Build directories: ASAN_BUILD_DIR (default build-asan), TSAN_BUILD_DIR (default build-tsan).
# JOBS (default: nproc) bounds the build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

which=()
for a in "$@"; do
  case "$a" in
    --ci) which=(asan) ;;
    asan|tsan) which+=("$a") ;;
    *) echo "usage: $0 [--ci] [asan] [tsan]" >&2; exit 2 ;;
  esac
done
[ ${#which[@]} -gt 0 ] || which=(asan tsan)
JOBS=${JOBS:-$(nproc)}

run() {
  local preset=$1 dir=$2
  local t0=$SECONDS
  echo "== $preset: configure and build in $dir"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  echo "== $preset: build took $((SECONDS - t0)) s; running tests"
  t0=$SECONDS
  xvfb-run -a -s "-screen 0 1920x1200x24" \
    ctest --preset "$preset" --test-dir "$dir" -j "$JOBS"
  echo "== $preset: tests took $((SECONDS - t0)) s"
}

for s in "${which[@]}"; do
  case "$s" in
    asan) run asan "${ASAN_BUILD_DIR:-build-asan}" ;;
    tsan) run tsan "${TSAN_BUILD_DIR:-build-tsan}" ;;
  esac
done
# CPU time of the whole run (shell, then children): for estimates on other machines.
times
