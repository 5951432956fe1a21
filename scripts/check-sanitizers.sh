#!/usr/bin/env bash
# Builds the tree with the sanitizers and runs the tests under them:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer with leak checking (preset "asan"): the
#         whole suite except the tests labelled heavy (model_behaviour_tests,
#         dk_fidelity_tests) and kestrel (render_kestrel), which run minutes of circuit time
#         and take ten times longer under ASan without reaching any code the others miss.
#   tsan  ThreadSanitizer (preset "tsan"): the same selection. Every test that loads the module
#         runs the plug-in's rebuild worker beside the audio thread; the tests labelled threaded
#         add real audio/main/editor threads on top.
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

ROOT=$PWD
# The same selections and options as the test presets "asan" and "tsan" (ctest reads presets
# only for their own binary directory, and these directories can be elsewhere).
ctest_args() {
  case "$1" in
    asan) echo "-LE heavy|kestrel" ;;
    tsan) echo "-LE heavy|kestrel" ;;
  esac
}
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/sanitizers/tsan.supp"

run() {
  local preset=$1 dir=$2
  local t0=$SECONDS
  echo "== $preset: configure and build in $dir"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  echo "== $preset: build took $((SECONDS - t0)) s; running tests"
  t0=$SECONDS
  # shellcheck disable=SC2046
  xvfb-run -a -s "-screen 0 1920x1200x24" \
    ctest --test-dir "$dir" $(ctest_args "$preset") --output-on-failure --timeout 1500 -j "$JOBS"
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
